# The runtime's side of the render passes: what the native pass walk asks
# for, and the drawing of the primitives it hands back to Ruby.
module KEX
  class Runtime
    # stand-in for runtime drawing: the pass answers of the outputs model
    # work; primitives handed back to Ruby are forwarded to the draw binding
    # with their plain attributes, without defaults, triangles or error texts.
    module Draw
      def passes
        args.passes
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

      # stand-in: screenshots are never taken yet
      def take_screenshot
        false
      end

      # stand-in: screenshots are never taken yet
      def draw_screenshots
        nil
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

      # stand-in: pixel arrays are not uploaded yet
      def pixel_arrays
        nil
      end

      def draw_solid p
        return nil if p.nil?
        return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
        p = p.as_hash if p.is_a?(KEX::OpenEntity)
        return nil unless ffi_draw.respond_to?(:draw_solid_2)
        ffi_draw.draw_solid_2 __attr__(p, :x), __attr__(p, :y), __attr__(p, :w), __attr__(p, :h),
                              __attr__(p, :r), __attr__(p, :g), __attr__(p, :b), __attr__(p, :a),
                              __attr__(p, :blendmode_enum) || 1
      end

      def draw_border p
        return nil if p.nil?
        return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
        p = p.as_hash if p.is_a?(KEX::OpenEntity)
        return nil unless ffi_draw.respond_to?(:draw_border_2)
        ffi_draw.draw_border_2 __attr__(p, :x), __attr__(p, :y), __attr__(p, :w), __attr__(p, :h),
                               __attr__(p, :r), __attr__(p, :g), __attr__(p, :b), __attr__(p, :a),
                               __attr__(p, :blendmode_enum) || 1
      end

      def draw_label p
        return nil if p.nil?
        return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
        p = p.as_hash if p.is_a?(KEX::OpenEntity)
        return nil unless ffi_draw.respond_to?(:draw_label_3)
        ffi_draw.draw_label_3 __attr__(p, :x), __attr__(p, :y), (__attr__(p, :text) || "").to_s,
                              __attr__(p, :size_enum), __attr__(p, :alignment_enum),
                              __attr__(p, :r), __attr__(p, :g), __attr__(p, :b), __attr__(p, :a),
                              __attr__(p, :font), __attr__(p, :vertical_alignment_enum) || 2,
                              __attr__(p, :blendmode_enum) || 1
      end

      def draw_line p
        return nil if p.nil?
        return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
        p = p.as_hash if p.is_a?(KEX::OpenEntity)
        return nil unless ffi_draw.respond_to?(:draw_line_2)
        ffi_draw.draw_line_2 __attr__(p, :x), __attr__(p, :y), __attr__(p, :x2), __attr__(p, :y2),
                             __attr__(p, :r), __attr__(p, :g), __attr__(p, :b), __attr__(p, :a),
                             __attr__(p, :blendmode_enum) || 1
      end

      def draw_sprite p
        return nil if p.nil?
        return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
        p = p.as_hash if p.is_a?(KEX::OpenEntity)
        return nil unless p.is_a?(Hash) && ffi_draw.respond_to?(:draw_sprite_hash)
        ffi_draw.draw_sprite_hash p
      end

      def draw_primitive p
        return nil if p.nil?
        case __attr__(p, :primitive_marker)
        when :solid then draw_solid p
        when :sprite then draw_sprite p
        when :label then draw_label p
        when :line then draw_line p
        when :border then draw_border p
        end
      rescue Exception => e
        pause!
        pretty_print_exception_and_export! e
        nil
      end

      # Reads one attribute of a Hash or of an object with attribute methods.
      def __attr__ p, name
        return p[name] if p.is_a?(Hash)
        p.respond_to?(name) ? p.send(name) : nil
      end
    end

    # stand-in for drawing in VR: nothing draws through it
    module DrawVR
    end
  end
end
