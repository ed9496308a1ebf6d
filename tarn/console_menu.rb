# The row of buttons at the top right of the open console: scrolling,
# closing, recording and replaying, frame-rate diagnostics, reset, docs and
# the itch wizard.
module KEX
  class Console
    class Menu
      attr_accessor :buttons

      def initialize console
        @console = console
        @menu_shown = :hidden
        @buttons = []
        @layout_key = nil
      end

      def inspect
        "#<KEX::Console::Menu #{@menu_shown}, #{@buttons.length} buttons>"
      end

      def to_s
        inspect
      end

      def serialize
        { not_supported: to_s }
      end

      def menu_shown
        @menu_shown
      end

      def tick args
        return nil unless @console.visible?
        grid = args.grid
        key = [args.layout.col_max_index, @menu_shown, $kex.production?, grid.left, grid.bottom]
        # The buttons change only with the menu's state and the canvas.
        if key != @layout_key
          @layout_key = key
          @args = args
          @buttons = built_in_buttons(key[0]).map { |row, col, text, handler| button(row: row, col: col, text: text, method: handler) }
          custom_buttons.each { |extra| @buttons << (extra[:primitives] ? extra : button(extra)) }
        end
        out = args.outputs.reserved
        @buttons.each { |b| b[:primitives].each { |primitive| out << primitive } }
        mouse = args.inputs.mouse
        click = mouse.click
        return nil unless click
        hit = @buttons.find { |b| inside?(click, b[:rect]) }
        return nil unless hit
        # The game does not see a click that pressed a button.
        mouse.click = nil
        __send__ hit[:method]
        nil
      end

      def built_in_buttons c
        if $kex.production?
          [[0, c - 3, "record gameplay", :record_clicked], [0, c - 1, "start replay", :replay_clicked]]
        elsif @menu_shown == :hidden
          [[0, c - 1, "show menu", :show_menu_clicked]]
        else
          [[0, c - 9, "scroll up", :scroll_up_clicked], [0, c - 7, "scroll down", :scroll_down_clicked],
           [0, c - 5, "scroll end", :scroll_end_clicked], [0, c - 3, "close console", :close_clicked],
           [0, c - 1, "hide menu", :hide_menu_clicked], [1, c - 7, "record gameplay", :record_clicked],
           [1, c - 5, "start replay", :replay_clicked], [1, c - 3, "framerate diagnostics", :framerate_diagnostics_clicked],
           [1, c - 1, "reset game", :reset_clicked], [2, c - 1, "docs", :docs_clicked],
           [2, c - 3, "itch wizard", :itch_wizard_clicked]]
        end
      end

      # Extra buttons a game adds after the built-in ones (Hashes of row,
      # col, text and method, or complete buttons).
      def custom_buttons
        []
      end

      def button options
        rect = rect_for_layout options[:row], options[:col]
        text = options[:text].to_s
        half_line = @console.font_style.line_height_px / 2
        primitives = [
          { x: rect[:x], y: rect[:y], w: rect[:w], h: rect[:h], r: 0, g: 0, b: 0, a: 164, primitive_marker: :solid },
          { x: rect[:x], y: rect[:y], w: rect[:w], h: rect[:h], r: 255, g: 255, b: 255, a: 255, primitive_marker: :border }
        ]
        text.wrapped_lines(5).each_with_index do |line, index|
          primitives << { x: rect[:center_x], y: rect[:center_y] + half_line - index * (half_line + 2), text: line.chomp,
                          size_enum: -3, alignment_enum: 1, r: 255, g: 255, b: 255, a: 255 }
        end
        { id: options[:id] || :"#{options[:method]}", rect: rect, text: text, method: options[:method],
          primitives: primitives }
      end

      # A layout cell block 2 columns wide and 1 row high, on the grid's
      # canvas whatever its origin.
      def rect_for_layout row, col
        args = @args || $kex.args
        r = args.layout.rect(row: row, col: col, w: 2, h: 1)
        dx = args.grid.left
        dy = args.grid.bottom
        { x: r[:x] + dx, y: r[:y] + dy, w: r[:w], h: r[:h], center_x: r[:center_x] + dx, center_y: r[:center_y] + dy }
      end

      def inside? point, rect
        point.x >= rect[:x] && point.x < rect[:x] + rect[:w] && point.y >= rect[:y] && point.y < rect[:y] + rect[:h]
      end

      # --------------------------------------------------------- handlers

      def record_clicked
        recording = $recording
        recording.respond_to?(:start) ? recording.start(100) : recording.start_recording(100)
      end

      def replay_clicked
        $replay.start "replay.txt"
      end

      def reset_clicked
        $kex.reset
      end

      def scroll_up_clicked
        @console.scroll_up_half
      end

      def scroll_down_clicked
        @console.scroll_down_half
      end

      def scroll_end_clicked
        @console.scroll_to_bottom
      end

      def show_menu_clicked
        @menu_shown = :visible
      end

      def hide_menu_clicked
        @menu_shown = :hidden
      end

      def close_clicked
        @menu_shown = :hidden
        @console.hide
      end

      def framerate_diagnostics_clicked
        @console.scroll_to_bottom
        $kex.framerate_diagnostics
      end

      def itch_wizard_clicked
        @console.scroll_to_bottom
        $wizards.itch.restart
      end

      def docs_clicked
        @console.scroll_to_bottom
        log Kernel.docs_classes
      end
    end
  end
end
