# Frame-rate estimate, low-rate warning, diagnostics and slow motion.
module KEX
  class Runtime
    module FramerateDiagnostics
      def framerate_diagnostics
        @framerate_diagnostics_requested = true
        nil
      end

      def framerate_warning_message
        "* WARNING:\n" \
        "Your average framerate dropped below 60 fps for two seconds.\n" \
        "\n" \
        "The average FPS was #{__framerate_text__ current_framerate}.\n" \
        "\n" \
        "** How To Disable Warning\n" \
        "If this warning is getting annoying put the following in your tick method:\n" \
        "\n" \
        "#+begin_src\n" \
        "  args.kex.log_level = :off\n" \
        "#+end_src\n" \
        "\n" +
          framerate_get_diagnostics +
          "\n"
      end

      def framerate_get_diagnostics
        outputs = args.outputs
        text = "* INFO: Framerate Diagnostics\n" \
               "You can display these diagnostics in game by adding the following\n" \
               "to the end of your tick method:\n" \
               "\n" \
               "#+begin_src\n" \
               "  def tick args\n" \
               "    # ....\n" \
               "\n" \
               "    # IMPORTANT: Put this at the END of the ~tick~ method.\n" \
               "    args.outputs.debug << args.kex.framerate_diagnostics_primitives\n" \
               "#+end_src\n" \
               "\n" \
               "** Draw Calls: ~<<~ Invocation Perf Counter\n" \
               "Here is how many times ~args.outputs.PRIMITIVE_ARRAY.<<~ was called:\n" \
               "\n" \
               "  #{$perf_counter_outputs_push_count} times invoked.\n" \
               "\n" \
               "If the number above is high, consider batching primitives so they\n" \
               "are appended in one call. For example, instead of:\n" \
               "\n" \
               "#+begin_src\n" \
               "  args.state.enemies.each do |e|\n" \
               "    args.outputs.sprites << e.sprite\n" \
               "  end\n" \
               "#+end_src\n" \
               "\n" \
               "append them all at once:\n" \
               "\n" \
               "#+begin_src\n" \
               "  args.outputs.sprites << args.state.enemies.map { |e| e.sprite }\n" \
               "#+end_src\n" \
               "\n" \
               "** Array Primitives\n" \
               "Primitives given as Arrays are slower to draw than Hashes, because\n" \
               "their kind has to be worked out first. Array primitives this tick:\n" \
               "\n" \
               "  #{$perf_counter_primitive_is_array} Array Primitives.\n" \
               "\n" \
               "If the number above is high, use Hashes instead. Rather than:\n" \
               "\n" \
               "#+begin_src\n" \
               "  args.outputs.sprites << [100, 100, 32, 32, \"sprites/player.png\"]\n" \
               "#+end_src\n" \
               "\n" \
               "write:\n" \
               "\n" \
               "#+begin_src\n" \
               "  args.outputs.sprites << { x: 100, y: 100, w: 32, h: 32, path: \"sprites/player.png\" }\n" \
               "#+end_src\n" \
               "\n" \
               "To find where Array primitives come from, put this at the top of your tick method:\n" \
               "\n" \
               "#+begin_src\n" \
               "  def tick args\n" \
               "    $kex.warn_array_primitives!\n" \
               "    # ....\n" \
               "  end\n" \
               "#+end_src\n" \
               "\n" \
               "** Primitive Counts\n" \
               "Here are the draw counts ordered by lowest to highest z order:\n" \
               "\n" \
               "PRIMITIVE   COUNT, STATIC COUNT\n"
        [["solids:     ", :solids, :static_solids],
         ["sprites:    ", :sprites, :static_sprites],
         ["primitives: ", :primitives, :static_primitives],
         ["labels:     ", :labels, :static_labels],
         ["lines:      ", :lines, :static_lines],
         ["borders:    ", :borders, :static_borders],
         ["debug:      ", :debug, :static_debug],
         ["reserved:   ", :reserved, :static_reserved]].each do |label, name, static_name|
          text += label + __collection_length__(outputs, name).to_s + ", " +
                  __collection_length__(outputs, static_name).to_s + "\n"
        end
        text + "\n" \
               "** Additional Help\n" \
               "Come to the Tarnwick community or read the documentation ($kex.docs) for help with performance.\n"
      end

      def framerate_diagnostics_primitives
        [
          { x: 0, y: 93.from_top, w: 500, h: 93, a: 128 }.solid!,
          __diagnostics_label__(5, "More Info via Tarnwick Console: $kex.framerate_diagnostics"),
          __diagnostics_label__(20, format("FPS: %.2f", args.kex.current_framerate)),
          __diagnostics_label__(35, "Draw Calls: #{$perf_counter_outputs_push_count}"),
          __diagnostics_label__(50, "Array Primitives: #{$perf_counter_primitive_is_array}"),
          __diagnostics_label__(65, "Mouse: #{args.inputs.mouse.point}")
        ]
      end

      def current_framerate_primitives
        framerate_diagnostics_primitives
      end

      def __diagnostics_label__ from_top, text
        { x: 5, y: from_top.from_top, text: text, r: 255, g: 255, b: 255, size_enum: -2 }.label!
      end

      def __collection_length__ outputs, name
        collection = outputs.respond_to?(name) ? outputs.send(name) : nil
        collection.respond_to?(:length) ? collection.length : 0
      end

      # Whole numbers print as such; others with two decimals (the VM's
      # shortest Float text is not reliable for every value).
      def __framerate_text__ rate
        return rate.to_s if rate.is_a?(Integer)
        format("%.2f", rate)
      end
    end

    module Framerate
      def framerate_init
        @tick_time = Time.new.to_i
        nil
      end

      # Once per pass, after the game's tick.
      def check_framerate
        begin
          if @framerate_diagnostics_requested
            log_info "================================"
            @framerate_diagnostics_requested = false
            log_info framerate_get_diagnostics if args.inputs.keyboard.has_focus
          end
          if @paused
            reset_framerate_calculation
            return nil
          end
          if @tick_time
            @tick_speed_count += 1
            @tick_speed_sum += Time.now.to_i - @tick_time
            if @tick_speed_count > 120
              if framerate_below_threshold?
                @last_framerate = current_framerate
                unless console.visible? || recording.is_replaying? || log_level == :off
                  log_info framerate_warning_message
                end
              end
              @previous_framerate = current_framerate.floor
            end
          end
          @tick_time = Time.new.to_i
        rescue StandardError
          reset_framerate_calculation
        end
        nil
      end

      # The average game passes per second since the estimate was last
      # reset, at whole-second resolution; near or above 60 reads 60.
      def current_framerate
        begin
          return 60 if @tick_speed_sum.nil? || @tick_speed_count.nil?
          # Passes per whole second, in floating point (an Integer division
          # would always give 0 or infinity).
          rate = @tick_speed_count.to_f / @tick_speed_sum.to_f
          return 60 if rate.nan? || rate.infinite? || rate > 58
          rate
        rescue StandardError
          60
        end
      end

      def delta_framerate
        (current_framerate || 0) - (@previous_framerate || 0)
      end

      def framerate_below_threshold?
        rate = current_framerate
        rate < (@last_framerate || 60) && rate < 40 && (@previous_framerate || 0) > rate && Kernel.tick_count > 600
      end

      # The measurement starts again from now: the time until the next
      # measurement (a pause, a reload) never counts into the estimate.
      def reset_framerate_calculation
        @tick_speed_sum = 0
        @tick_speed_count = 0
        @previous_framerate = 0
        @tick_time = Time.new.to_i
        nil
      end

      def slowmo! factor
        @slowmo_was_invoked = true
        factor = factor.to_i
        factor = 1 if factor < 1
        return nil if factor == @slowmo_factor
        if factor != 1
          message = "Simulation loop slowed down to #{60 / factor} fps. ~args.kex.slowmo! #{factor}~"
          notify! message
          log_info message
        else
          log_info "~def tick args~ SlowMo factor has been set to normal speed."
        end
        @slowmo_factor = factor
        @slowmo_factor_debounce = nil
        nil
      end

      # One step of the slow-motion countdown, at the start of every pass
      # while the factor is above 1: the game's tick runs on one pass in
      # factor passes.
      def advance_slowmo_countdown
        return nil unless @slowmo_factor && @slowmo_factor > 1
        @slowmo_factor_debounce = @slowmo_factor - 1 if @slowmo_factor_debounce.nil?
        if @slowmo_factor_debounce > 0
          @slowmo_factor_debounce -= 1
        else
          @slowmo_factor_debounce = nil
        end
        nil
      end
    end
  end
end
