# The runtime's side of the render passes: what the native pass walk asks
# for, and the drawing of the primitives it hands back to Ruby. Each
# drawing method reads its primitive through attribute methods (Hashes,
# entities, attribute mixins and converted Arrays all answer them) and calls
# one FFI::Draw method; the binding applies the remaining defaults.
module KEX
  class Runtime
    module Draw
      # A native tick that ran no pass (passes run at most every 15 ms), or
      # whose pass did not come to its end, drew nothing new: it sends no
      # passes and the screen keeps the last picture. Sending the previous
      # ones again would blend targets that keep their content once more.
      def passes
        return [] if @passes_walked
        @passes_walked = true
        list = args.passes
        return [] unless list.last.equal?(args.outputs)
        list
      rescue Exception => e
        pretty_print_exception_and_export! e
        pause!
        []
      end

      def target pass
        pass ? pass.target : nil
      end

      def render_width pass
        pass ? pass.width : 0
      end

      def render_height pass
        pass ? pass.height : 0
      end

      def render_transient pass
        pass ? pass.transient : false
      end

      def take_screenshot
        args.outputs.screenshots.length > 0
      end

      def clear_draw_primitives pass
        pass.target = nil
        pass.width = nil
        pass.height = nil
        # While slow motion skips the game's tick, last tick's outputs are
        # drawn again.
        pass.clear_non_static unless @slowmo_factor_debounce
        pass.clear_non_static_reserved
        nil
      end

      def clear_draw_passes
        @passes_walked = false
        clear_draw_primitives args.outputs
        args.passes.each { |pass| clear_draw_primitives pass }
        args.passes.clear
        args.clear_render_targets
        args.clear_pixel_arrays
        nil
      end

      def warn_array_primitives!
        $warn_array_primitives = true
      end

      # ------------------------------------------------------------ per kind

      def draw_solid p
        return nil if p.nil?
        primitive = p
        begin
          return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
          p = p.as_hash if p.is_a?(KEX::OpenEntity)
          w = p.w
          h = p.h
          if !w && !h
            ffi_draw.draw_triangle p.x, p.y, p.x2, p.y2, p.x3, p.y3, p.r, p.g, p.b, p.a,
                                   nil, nil, nil, nil, nil, nil, nil, p.blendmode_enum || 1
          else
            ffi_draw.draw_solid_2 p.x, p.y, w, h, p.r, p.g, p.b, p.a, p.blendmode_enum || 1
          end
        rescue Exception => e
          return nil if __static_failure_reported__?(primitive)
          raise_conversion_for_rendering_failed p, e, :solid
        end
      end

      def draw_border p
        return nil if p.nil?
        primitive = p
        begin
          return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
          p = p.as_hash if p.is_a?(KEX::OpenEntity)
          ffi_draw.draw_border_2 p.x, p.y, p.w, p.h, p.r, p.g, p.b, p.a, p.blendmode_enum || 1
        rescue Exception => e
          return nil if __static_failure_reported__?(primitive)
          raise_conversion_for_rendering_failed p, e, :border
        end
      end

      def draw_sprite p
        return nil if p.nil?
        primitive = p
        begin
          return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
          p = p.as_hash if p.is_a?(KEX::OpenEntity)
          w = p.w
          h = p.h
          if !w && !h
            ffi_draw.draw_triangle p.x, p.y, p.x2, p.y2, p.x3, p.y3, p.r || 255, p.g || 255, p.b || 255,
                                   p.a || 255, p.path || "pixel", p.source_x, p.source_y, p.source_x2,
                                   p.source_y2, p.source_x3, p.source_y3, p.blendmode_enum || 1
          elsif p.is_a?(Hash)
            ffi_draw.draw_sprite_hash p
          else
            ffi_draw.draw_sprite_4 p.x, p.y, w, h, (p.path || "pixel").to_s, p.angle, p.a, p.r, p.g, p.b,
                                   p.tile_x, p.tile_y, p.tile_w, p.tile_h,
                                   p.flip_horizontally ? true : false, p.flip_vertically ? true : false,
                                   p.angle_anchor_x, p.angle_anchor_y, p.source_x, p.source_y,
                                   p.source_w, p.source_h, p.blendmode_enum || 1
          end
        rescue Exception => e
          return nil if __static_failure_reported__?(primitive)
          raise_conversion_for_rendering_failed p, e, :sprite
        end
      end

      def draw_label p
        return nil if p.nil?
        primitive = p
        begin
          return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
          p = p.as_hash if p.is_a?(KEX::OpenEntity)
          ffi_draw.draw_label_3 p.x, p.y, (p.text || "").to_s, p.size_enum, p.alignment_enum,
                                p.r, p.g, p.b, p.a, p.font, p.vertical_alignment_enum || 2, p.blendmode_enum || 1
        rescue Exception => e
          return nil if __static_failure_reported__?(primitive)
          raise_conversion_for_rendering_failed p, e, :label
        end
      end

      # A line without x2 is measured by w and h; both default to one unit,
      # so the line ends on its last pixel.
      def draw_line p
        return nil if p.nil?
        primitive = p
        begin
          return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
          p = p.as_hash if p.is_a?(KEX::OpenEntity)
          x = p.x
          y = p.y
          x2 = p.x2
          if x2
            ffi_draw.draw_line_2 x, y, x2, p.y2, p.r, p.g, p.b, p.a, p.blendmode_enum || 1
          else
            w = p.w || 0
            h = p.h || 0
            w = 1 if w == 0
            h = 1 if h == 0
            ffi_draw.draw_line_2 x, y, x + w - 1, y + h - 1, p.r, p.g, p.b, p.a, p.blendmode_enum || 1
          end
        rescue Exception => e
          return nil if __static_failure_reported__?(primitive)
          raise_conversion_for_rendering_failed p, e, :line
        end
      end

      def draw_screenshot p
        return nil if p.nil?
        begin
          return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
          p = p.as_hash if p.is_a?(KEX::OpenEntity)
          # Without a chroma-key colour nothing turns transparent: an alpha
          # of 0 would otherwise blank every pure black pixel of the shot.
          alpha = p.a
          alpha = 255 if alpha.nil? && p.r.nil? && p.g.nil? && p.b.nil?
          ffi_draw.draw_screenshot (p.path || "").to_s, p.x, p.y, p.w, p.h, p.angle, alpha, p.r, p.g, p.b,
                                   p.tile_x, p.tile_y, p.tile_w, p.tile_h,
                                   p.flip_horizontally ? true : false, p.flip_vertically ? true : false,
                                   p.angle_anchor_x, p.angle_anchor_y, p.source_x, p.source_y,
                                   p.source_w, p.source_h
        rescue Exception => e
          raise_conversion_for_rendering_failed p, e, :screenshot
        end
      end

      # Anything in primitives, debug and reserved. A failing primitive
      # pauses the game and is reported; the walk goes on with the next.
      def draw_primitive p
        return nil if p.nil?
        begin
          # The kind's own method leaves the report to this one.
          @drawing_primitive = true
          # An object that draws itself needs no kind.
          return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
          case p.primitive_marker
          when :solid then draw_solid p
          when :sprite then draw_sprite p
          when :label then draw_label p
          when :line then draw_line p
          when :border then draw_border p
          else
            raise "* ERROR:\n" \
                  "#{p}\n" \
                  "\n" \
                  "I don't know how to use the above #{p.class} with SDL's FFI. Please\n" \
                  "add a method on the object called ~primitive_marker~ that\n" \
                  "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
                  "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n" \
                  "\n"
          end
        ensure
          @drawing_primitive = false
        end
      rescue Exception => e
        unless __static_failure_reported__?(p)
          pause!
          pretty_print_exception_and_export! e
        end
        nil
      end

      # Static collections are drawn every tick, also while the game is
      # paused: a primitive in one that fails to draw would pause, print and
      # export again every tick. Its failure is reported once, and again
      # only after the collection holding it changed. True when this
      # failure was reported before (nothing to report now); false for a
      # primitive outside the static collections of args.outputs, or while
      # draw_primitive dispatches (it reports itself).
      def __static_failure_reported__? p
        return false if @drawing_primitive
        holders, contents = __static_contents__
        name = holders[p.object_id]
        return false unless name
        @static_draw_failures ||= {}
        record = @static_draw_failures[name]
        tick = Kernel.global_tick_count
        if !record || (record[:tick] != tick && record[:contents] != contents[name])
          record = @static_draw_failures[name] = { contents: contents[name], reported: {} }
        end
        record[:tick] = tick
        return true if record[:reported][p.object_id]
        record[:reported][p.object_id] = true
        false
      rescue Exception
        false
      end

      # Which static collection of args.outputs holds each element, and
      # what each holds, by object identity; taken once a tick, and only in
      # ticks where something fails to draw.
      def __static_contents__
        tick = Kernel.global_tick_count
        return @static_contents if @static_contents && @static_contents_tick == tick
        holders = {}
        contents = {}
        outputs = args.outputs
        KEX::Outputs::STATIC_COLLECTIONS.each do |name|
          ids = outputs.__send__(name).map(&:object_id)
          contents[name] = ids
          ids.each { |id| holders[id] ||= name }
        end
        @static_contents_tick = tick
        @static_contents = [holders, contents]
      end

      def draw_screenshots
        args.outputs.screenshots.each { |shot| draw_screenshot shot }
        nil
      end

      # Every pixel array whose pixel count matches its size becomes the
      # texture of its name; a failure pauses the game and stops the
      # uploads of this tick.
      def pixel_arrays
        args.pixel_arrays.each do |name, pixel_array|
          pixels = pixel_array.pixels
          next unless pixels.is_a?(Array) && pixels.length == pixel_array.width * pixel_array.height
          ffi_draw.upload_pixel_array name.to_s, pixel_array.width.to_i, pixel_array.height.to_i, pixels
        end
        nil
      rescue Exception => e
        pause!
        pretty_print_exception_and_export! e
        nil
      end

      def raise_conversion_for_rendering_failed p, e, kind = nil
        raise KEX::Primitive.exception_like(e, "* ERROR:\n" \
                                               "Failed to convert #{p} for rendering (#{kind}).\n" \
                                               "\n" \
                                               "A primitive must respond to :primitive_marker, and then subsequently\n" \
                                               "respond to ALL the methods required for that specific marker:\n" \
                                               "\n" +
                                               KEX::Help.primitive_contract(kind).to_s + "\n" +
                                               e.message.to_s + "\n")
      end
    end

    # Drawing with depth for VR builds. No binding draws in depth, so the
    # runtime offers none of these methods.
    module DrawVR
    end
  end
end
