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
        @primitives_added_at = __static_notes__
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
        # A primitive that draws itself fails with its own exception.
        return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
        begin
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
          raise_conversion_for_rendering_failed p, e, :solid
        end
      end

      def draw_border p
        return nil if p.nil?
        # A primitive that draws itself fails with its own exception.
        return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
        begin
          p = p.as_hash if p.is_a?(KEX::OpenEntity)
          ffi_draw.draw_border_2 p.x, p.y, p.w, p.h, p.r, p.g, p.b, p.a, p.blendmode_enum || 1
        rescue Exception => e
          raise_conversion_for_rendering_failed p, e, :border
        end
      end

      def draw_sprite p
        return nil if p.nil?
        # A primitive that draws itself fails with its own exception.
        return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
        begin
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
            path = p.path
            unless path.is_a?(String) || path.is_a?(Symbol)
              # Drawn as a path-less sprite, as the native packers draw it;
              # told unless no path was given at all.
              ffi_draw.__note_refused__ unless path.nil? && !ffi_draw.__path_given__(p)
              path = nil
            end
            ffi_draw.draw_sprite_4 p.x, p.y, w, h, (path || "pixel").to_s, p.angle, p.a, p.r, p.g, p.b,
                                   p.tile_x, p.tile_y, p.tile_w, p.tile_h,
                                   p.flip_horizontally ? true : false, p.flip_vertically ? true : false,
                                   p.angle_anchor_x, p.angle_anchor_y, p.source_x, p.source_y,
                                   p.source_w, p.source_h, p.blendmode_enum || 1
          end
        rescue Exception => e
          raise_conversion_for_rendering_failed p, e, :sprite
        end
      end

      def draw_label p
        return nil if p.nil?
        # A primitive that draws itself fails with its own exception.
        return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
        begin
          p = p.as_hash if p.is_a?(KEX::OpenEntity)
          ffi_draw.draw_label_3 p.x, p.y, (p.text || "").to_s, p.size_enum, p.alignment_enum,
                                p.r, p.g, p.b, p.a, p.font, p.vertical_alignment_enum || 2, p.blendmode_enum || 1
        rescue Exception => e
          raise_conversion_for_rendering_failed p, e, :label
        end
      end

      # A line without x2 is measured by w and h; both default to one unit,
      # so the line ends on its last pixel.
      def draw_line p
        return nil if p.nil?
        # A primitive that draws itself fails with its own exception.
        return p.draw_override(ffi_draw) if p.respond_to?(:draw_override)
        begin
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
      # pauses the game and is reported (__walk_failure__); the walk goes on
      # with the next.
      def draw_primitive p
        return nil if p.nil?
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
      rescue Exception => e
        __walk_failure__ e, p
        nil
      end

      # ------------------------------------------------ what fails to draw
      #
      # A primitive whose own code raises while the pass walk draws it (its
      # draw_override, an attribute the walk reads) fails again in every
      # walk that draws it: static collections are drawn every tick, also
      # while the game is paused, and the game fills the others again.
      # Every such failure follows one rule, whichever way the walk drew the
      # primitive: the game is paused and the failure told once through the
      # exception report, naming the collection and the game's line that
      # added it; the same failure again is counted, not told again (the
      # repeated-exception rule: a different exception, or the same after
      # an unpause or a reload, is told). The walk goes on with the next
      # primitive.

      # Called by the pass walk (and draw_primitive) with what was raised
      # and the primitive; kind (:sprite, :line) when reading an attribute
      # of a primitive drawn as that kind raised, which is then told as the
      # conversion error. Never raises.
      def __walk_failure__ e, primitive, kind = nil
        failure = kind ? __conversion_failure__(primitive, e, kind) : e
        cause = failure.instance_variable_get(:@__cause__) || failure
        # The whole stack where << kept one (a Hash whose kind is unknown),
        # else the line << noted or the runs of pushes know.
        kept = @primitives_added_at && @primitives_added_at[primitive.object_id]
        added = kept && kept[0].equal?(primitive) ? kept[1] : nil
        unless added
          site = __added_at__ primitive
          added = site ? [site] : nil
        end
        standing = __standing_collection__?
        where = @__walk_collection__ ? __collection_text__(@__walk_pass__, @__walk_collection__) : nil
        report = __drawing_failure__ failure, primitive, added
        report.instance_variable_set(:@__signature__,
                                     __drawing_signature__(cause, primitive, where, added && added[0], standing))
        return nil if __waits_for_added_at__(report, primitive, cause, where, standing, added)
        pause!
        pretty_print_exception_and_export! report
        nil
      rescue Exception => broken
        pause!
        __report_failed_report__ e, broken
        nil
      end

      # The screen's static collections: filled once and drawn for long,
      # with every object << adds to them noted where it was added.
      def __standing_collection__?
        collection = @__walk_collection__
        collection.is_a?(Symbol) && collection.to_s.start_with?("static_") && @__walk_pass__.equal?(args.outputs)
      end

      def __added_at__ primitive
        site = ffi_draw.__added_at__ primitive
        site.is_a?(String) ? site : nil
      rescue StandardError
        nil
      end

      # What makes two failures the same one: the exception (its class,
      # message and where it raised), the collection and the line that
      # added the primitive; in a standing collection also the primitive
      # itself, each being one thing on the screen, while a collection
      # filled every tick holds new objects alike every tick (their texts
      # and addresses are left out of the message).
      def __drawing_signature__ cause, primitive, where, site, standing
        message = cause.message.to_s
        unless standing
          text = primitive.to_s
          message = __without_addresses__(text.length >= 4 ? message.gsub(text) { "" } : message)
        end
        [cause.class, message, cause.backtrace, where, site, standing ? primitive.object_id : nil]
      rescue StandardError
        [cause.class, cause.message.to_s, where, site, primitive.object_id]
      end

      HEX_DIGITS = "0123456789abcdefABCDEF"

      # "#<Ball:0x55d0c8e0 @x=1>" and "#<Ball:0x7f00a1b8 @x=1>" read alike.
      def __without_addresses__ text
        parts = text.split("0x", -1)
        return text if parts.length < 2
        out = parts[0].dup
        parts[1..-1].each do |part|
          i = 0
          i += 1 while i < part.length && HEX_DIGITS.include?(part[i])
          out << "0x" << part[i, part.length - i].to_s
        end
        out
      end

      # A primitive of a collection filled anew every tick that the runs of
      # this tick's pushes do not place (added otherwise than by <<, say) is
      # most likely added again in the next tick: its failure waits one walk
      # for the line that adds it (<< notes where the game adds objects of
      # its class meanwhile), and is told when it comes again, or after
      # that walk without the line. Failing alike in the walk it waits in,
      # others wait with it. True while it waits.
      def __waits_for_added_at__ report, primitive, cause, where, standing, added
        return false if standing || where.nil? || @__walk_collection__ == :screenshots
        waiting = (@failures_waiting ||= {})
        key = [where, primitive.class, cause.class]
        earlier = waiting.delete key
        return false if added || (earlier && earlier[:tick] != Kernel.global_tick_count)
        waiting[key] = earlier || { tick: Kernel.global_tick_count, report: report }
        ffi_draw.__watch_pushes_of__ primitive unless earlier
        true
      end

      def __failures_waiting__?
        @failures_waiting && !@failures_waiting.empty? ? true : false
      end

      # Those waiting since an earlier walk (all of them at quit) are told
      # without the line.
      def __tell_failures_waited__ all = false
        __take_waited__(@failures_waiting, all) do |_, waited|
          begin
            pause!
            pretty_print_exception_and_export! waited[:report]
          rescue Exception => broken
            __report_failed_report__ waited[:report], broken
          end
        end
      end

      # The report itself failed (a primitive whose inspect raises, say):
      # told once per kind of exception, in the engine log.
      def __report_failed_report__ e, broken
        key = [:failed_report, e.class, broken.class]
        @undrawable_reported ||= {}
        return nil if @undrawable_reported[key]
        @undrawable_reported[key] = true
        log_error "* ERROR: A primitive failed to draw (#{e.class}: #{e.message.to_s[0, 300]}), " \
                  "and telling it failed too (#{broken.class}: #{broken.message.to_s[0, 300]}).\n"
        nil
      rescue Exception
        nil
      end

      # Where the game added a primitive whose kind is unknown is kept for
      # the tick; for one in a static collection as long as it is there, so
      # that its report reads the same every tick it fails.
      def __static_notes__
        notes = @primitives_added_at
        return nil if notes.nil? || notes.empty?
        kept = {}
        outputs = args.outputs
        [outputs.static_primitives, outputs.static_debug, outputs.static_reserved].each do |collection|
          collection.each do |element|
            id = element.object_id
            kept[id] = notes[id] if notes.has_key?(id)
          end
        end
        kept.empty? ? nil : kept
      rescue StandardError
        nil
      end

      # A shot that fails is told as any primitive that fails to draw; the
      # others are taken.
      def draw_screenshots
        @__walk_pass__ = args.outputs
        @__walk_collection__ = :screenshots
        args.outputs.screenshots.each do |shot|
          begin
            draw_screenshot shot
          rescue Exception => e
            __walk_failure__ e, shot
          end
        end
        nil
      ensure
        @__walk_pass__ = nil
        @__walk_collection__ = nil
      end

      # Every pixel array whose pixel count matches its size becomes the
      # texture of its name; a failure pauses the game and stops the
      # uploads of this tick. One not uploaded is skipped without a word,
      # but a sprite that shows it is told why it was not made.
      def pixel_arrays
        failing = nil
        args.pixel_arrays.each do |name, pixel_array|
          failing = [name, pixel_array]
          pixels = pixel_array.pixels
          unfilled = __unfilled_pixel_array__ pixel_array, pixels
          next ffi_draw.__unmade_pixel_array__(name.to_s, unfilled) if unfilled
          ffi_draw.upload_pixel_array name.to_s, pixel_array.width.to_i, pixel_array.height.to_i, pixels
        end
        nil
      rescue Exception => e
        __unmade_pixel_arrays__ failing, e
        pause!
        pretty_print_exception_and_export! __pixel_array_failure__(e, *failing)
        nil
      end

      # Why a pixel array is not handed to the binding, or nil (one of no
      # size is, and the binding tells it).
      def __unfilled_pixel_array__ pixel_array, pixels
        return "its pixels are #{__a_class__ pixels}, not an Array" unless pixels.is_a?(Array)
        count = pixel_array.width * pixel_array.height
        return nil if pixels.length == count
        "it is #{__value_text__ pixel_array.width} by #{__value_text__ pixel_array.height} and holds " \
        "#{pixels.length} pixels, not #{count}"
      end

      # The failing pixel array, and those its failure left without their
      # upload, are told as such to the sprites that show them.
      def __unmade_pixel_arrays__ failing, e
        return nil unless failing
        name = failing[0].to_s
        ffi_draw.__unmade_pixel_array__ name, e.message.to_s.lines.first.to_s.strip
        names = args.pixel_arrays.keys
        names[(names.index(failing[0]) || names.length) + 1..-1].to_a.each do |other|
          ffi_draw.__unmade_pixel_array__ other.to_s, "the pixel array #{name.inspect} failed before it was uploaded"
        end
        nil
      rescue StandardError
        nil
      end

      # ---------------------------------------------- where drawing failed
      #
      # Primitives are drawn after the game's tick, where no frame of the
      # game is left to point at: a report names the collection being
      # drawn (the pass walk keeps it in @__walk_pass__ and
      # @__walk_collection__) and, where it was noted, the game's line that
      # added the primitive, whose frames become the report's backtrace.

      # Told by the collections drawn by kind when a Hash whose
      # primitive_marker names no kind is added (it fails once drawn).
      def __note_primitive_added__ primitive, stack
        frames = __game_frames__ stack
        (@primitives_added_at ||= {})[primitive.object_id] = [primitive, frames] unless frames.empty?
        nil
      end

      # The stack from the first frame outside the engine's own files (the
      # game's code, or code typed at the console).
      def __game_frames__ stack
        frames = stack.is_a?(Array) ? stack.map(&:to_s) : []
        first = frames.index { |frame| frame.include?(":") && !frame.start_with?("tarn/") }
        return [] unless first
        # A native method (<< itself) is listed at its caller's line: the
        # caller's own frame says more.
        at = frames[first].split(":in ")[0]
        first += 1 while frames[first + 1] && frames[first + 1].split(":in ")[0] == at
        frames[first..-1]
      end

      # "args.outputs.primitives", "args.outputs[:minimap].sprites".
      def __collection_text__ pass, collection
        name = pass.respond_to?(:target) && pass.target ? "args.outputs[:#{pass.target}]" : "args.outputs"
        collection ? "#{name}.#{collection}" : name
      end

      # The report of a failure: its message, the collection drawn and the
      # game's line that added the primitive (added: frames, the first that
      # line); its backtrace where it raised when that is in the game's code,
      # else the frames of that line.
      def __drawing_failure__ e, primitive, added = nil
        where = @__walk_collection__ ? __collection_text__(@__walk_pass__, @__walk_collection__) : nil
        return e unless where || added
        text = e.message.to_s.rstrip + "\n"
        text += "** Found while drawing ~#{where}~.\n" if where
        text += "** Added at #{added[0]}.\n" if added
        failure = KEX::Primitive.exception_like e, text
        frames = e.backtrace || []
        in_game = frames.any? { |frame| !frame.to_s.start_with?("tarn/") }
        failure.set_backtrace(added && !in_game ? added : frames)
        failure
      rescue StandardError
        e
      end

      def __pixel_array_failure__ e, name = nil, pixel_array = nil
        return e unless name
        made = __game_frames__(pixel_array.respond_to?(:__made_at__) ? pixel_array.__made_at__ : nil)
        text = e.message.to_s.rstrip + "\n** In the pixel array #{name.to_s.inspect}"
        text += made.empty? ? ".\n" : " (~args.pixel_array~ at #{made[0]}).\n"
        failure = KEX::Primitive.exception_like e, text
        failure.set_backtrace(made.empty? ? (e.backtrace || []) : made)
        failure
      rescue StandardError
        e
      end

      # ------------------------------------------ what cannot be drawn at all
      #
      # Each is told once per collection and kind of fault (until the game's
      # files are reloaded), naming the key and the value.

      # Attributes that take numbers, whichever kind reads them.
      NUMERIC_ATTRIBUTES = [:x, :y, :w, :h, :x2, :y2, :x3, :y3, :r, :g, :b, :a, :angle,
                            :tile_x, :tile_y, :tile_w, :tile_h, :source_x, :source_y, :source_w, :source_h,
                            :source_x2, :source_y2, :source_x3, :source_y3, :angle_anchor_x, :angle_anchor_y,
                            :blendmode_enum, :size_enum, :alignment_enum, :vertical_alignment_enum]

      def __report_undrawable__ key, text
        @undrawable_reported ||= {}
        return nil if @undrawable_reported[key]
        @undrawable_reported[key] = true
        log_error text
        nil
      end

      # Reloaded code may have mended what was told, or made it again.
      def __forget_undrawable_reports__
        @undrawable_reported = nil
        @refusals_waiting = nil
        @failures_waiting = nil
        @push_sites = nil
        __forget_audio_reports__ if respond_to?(:__forget_audio_reports__)
      end

      def __value_text__ value, limit = 100
        KEX::Literal.excerpt value, limit
      rescue StandardError
        value.class.name.to_s
      end

      # Called by the pass walk for a primitive that gave a value it cannot
      # draw as meant: something other than a number (or nil, true, false)
      # where a number goes, NaN, a path or font of no use. Each is told
      # once per collection, key and kind of value, naming the game's line
      # that added the primitive. That line is known when << noted it
      # (__note_push_site__: static collections of the screen always note,
      # the others while a report waits for it) or when the runs of this
      # tick's pushes hold the primitive (__added_at__: most pushes of the
      # others). A report that finds no line waits one walk (true is
      # answered, and << notes meanwhile), and is told without the line
      # when no walk placed it.
      def __undrawable_primitive__ primitive
        where = __collection_text__ @__walk_pass__, @__walk_collection__
        bad = __refused_attributes__ primitive
        if bad.empty?
          __report_undrawable__ [where, :value, nil],
                                "* ERROR: A primitive in ~#{where}~ gave a value that is not a number where a " \
                                "number goes, so it is not drawn as meant:\n" \
                                "#{__value_text__ primitive, 300}\n"
          return __refusals_waiting__?
        end
        site = false
        waiting = (@refusals_waiting ||= {})
        bad.each do |name, value, fault|
          key = [where, name, fault]
          next if @undrawable_reported && @undrawable_reported[key]
          site = __push_site_of__(primitive) || __added_at__(primitive) if site == false
          __tell_or_wait__(waiting, key, site) { |at| __refused_value_text__ where, name, value, fault, primitive, at }
        end
        __refusals_waiting__?
      rescue StandardError
        false
      end

      # After a walk that left reports waiting (wrong values, failures):
      # those waiting since an earlier walk are told without the line. True
      # while any still wait.
      def __walk_done__
        __tell_refusals_waited__ @refusals_waiting
        __tell_failures_waited__
        __refusals_waiting__? || __failures_waiting__?
      rescue StandardError
        false
      end

      def __refusals_waiting__?
        @refusals_waiting && !@refusals_waiting.empty? ? true : false
      end

      # At quit: what still waits for its line is told without it.
      def __tell_waiting_reports__
        __tell_refusals_waited__ @refusals_waiting, true
        __tell_failures_waited__ true
        nil
      end

      # A wrong-value report (key) that wants the game's line: told at once
      # when site gives it; without it, kept in waiting (report key =>
      # { tick:, text: }) for one walk or audio step, and told without the
      # line when it comes again in a later one. The block makes the text,
      # given the line or nil. True when it began to wait now.
      def __tell_or_wait__ waiting, key, site
        earlier = waiting[key]
        if site || (earlier && earlier[:tick] != Kernel.global_tick_count)
          waiting.delete key
          __report_undrawable__ key, yield(site)
          false
        elsif earlier
          false
        else
          waiting[key] = { tick: Kernel.global_tick_count, text: yield(nil) }
          true
        end
      end

      # Takes the reports of waiting (report key => { tick:, ... }) that
      # have waited since an earlier tick, all of them when all is set, and
      # gives each to the block.
      def __take_waited__ waiting, all
        return nil unless waiting
        tick = Kernel.global_tick_count
        waiting.keys.each do |key|
          next if !all && waiting[key][:tick] == tick
          yield key, waiting.delete(key)
        end
        nil
      end

      # Tells the wrong-value reports of waiting that have waited since an
      # earlier tick (all of them when all is set) without the line they
      # waited for.
      def __tell_refusals_waited__ waiting, all = false
        __take_waited__(waiting, all) { |key, report| __report_undrawable__ key, report[:text] }
      end

      # Sites kept at most: enough for every report of a walk, few enough
      # that keeping the primitives they name costs nothing.
      PUSH_SITES_KEPT = 128

      # Told by a collection's << of a primitive holding a value the packers
      # will refuse: where the game added it.
      def __note_push_site__ primitive, stack
        frames = __game_frames__ stack
        return nil if frames.empty?
        sites = (@push_sites ||= {})
        sites.delete sites.keys.first if sites.size >= PUSH_SITES_KEPT
        sites[primitive.object_id] = [primitive, frames[0]]
        nil
      rescue StandardError
        nil
      end

      def __push_site_of__ primitive
        site = @push_sites && @push_sites[primitive.object_id]
        site && site[0].equal?(primitive) ? site[1] : nil
      end

      def __refused_value_text__ where, name, value, fault, primitive, site
        at = site ? " (added at #{site})" : ""
        shown = __value_text__ value
        what = if fault == :nan
                 "#{name}: #{shown}, a Float that is not a number, so it is drawn as if #{name} were 0"
               elsif name == :path
                 given = value.nil? ? "nil" : "#{shown}, #{__a_class__ value}"
                 "path: #{given} where a String (an image file) or a Symbol (a render target) goes, so it is " \
                 "drawn as a plain rectangle of its colour, without an image"
               elsif name == :font
                 "font: #{shown}, #{__a_class__ value} where a String (a font file) goes, so it is drawn in " \
                 "the default font"
               else
                 "#{name}: #{shown}, #{__a_class__ value} where a number goes, so it is not drawn as meant"
               end
        "* ERROR: A primitive in ~#{where}~#{at} has #{what}:\n" \
        "#{__value_text__ primitive, 300}\n" \
        "(Told once for #{name} in ~#{where}~.)\n"
      end

      def __a_class__ value
        name = value.class.name.to_s
        ("AEIOU".include?(name[0].to_s) ? "an " : "a ") + name
      end

      # Attributes an Array primitive answers by its kind. Any other
      # attribute method of an Array would convert it to another kind, so
      # only these are read.
      ARRAY_ATTRIBUTES = {
        solid: [:x, :y, :w, :h, :r, :g, :b, :a, :blendmode_enum],
        border: [:x, :y, :w, :h, :r, :g, :b, :a, :blendmode_enum],
        sprite: [:x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                 :angle_anchor_x, :angle_anchor_y, :source_x, :source_y, :source_w, :source_h, :blendmode_enum],
        label: [:x, :y, :size_enum, :alignment_enum, :r, :g, :b, :a, :font, :vertical_alignment_enum,
                :blendmode_enum],
        line: [:x, :y, :x2, :y2, :r, :g, :b, :a, :blendmode_enum]
      }

      # The kind the walk draws a primitive as: by its collection, else by
      # its primitive_marker (primitives, debug, reserved).
      DRAWN_KINDS = { solids: :solid, static_solids: :solid, sprites: :sprite, static_sprites: :sprite,
                      labels: :label, static_labels: :label, lines: :line, static_lines: :line,
                      borders: :border, static_borders: :border, screenshots: :sprite }

      def __drawn_kind__ primitive
        DRAWN_KINDS[@__walk_collection__] || primitive.primitive_marker
      rescue StandardError
        nil
      end

      # [attribute, value, fault] of each attribute the packers refuse;
      # fault is :nan for NaN, else the value's class. A path counts only
      # for sprites, a font only for labels.
      def __refused_attributes__ primitive
        kind = __drawn_kind__ primitive
        table = primitive.is_a?(KEX::OpenEntity) ? primitive.as_hash : primitive
        refusable = NUMERIC_ATTRIBUTES
        refusable += [:path] if kind == :sprite
        refusable += [:font] if kind == :label
        pairs = if table.is_a?(Hash)
                  refusable.select { |name| table.has_key?(name) }.map { |name| [name, table[name]] }
                else
                  names = if table.is_a?(Array)
                            ARRAY_ATTRIBUTES[table.primitive_marker] || []
                          else
                            refusable.select { |name| table.respond_to?(name) }
                          end
                  names.map do |name|
                    begin
                      [name, table.__send__(name)]
                    rescue StandardError
                      nil
                    end
                  end.compact
                end
        pairs.map do |name, value|
          # A Hash holds the keys it was given; another primitive answers
          # nil also for a path it was never given.
          next nil if name == :path && value.nil? && !table.is_a?(Hash) && !ffi_draw.__path_given__(table)
          fault = __refused_fault__ name, value
          fault ? [name, value, fault] : nil
        end.compact
      end

      # nil and false stand for "not given" everywhere but in a path that
      # was given (it draws no image), true where a number goes.
      def __refused_fault__ name, value
        return value.is_a?(String) || value.is_a?(Symbol) ? nil : value.class if name == :path
        return nil if value.nil? || value == false
        case name
        when :font then value.is_a?(String) ? nil : value.class
        else
          return nil if value == true || value.is_a?(Integer)
          return value.nan? ? :nan : nil if value.is_a?(Float)
          value.class
        end
      end

      # Called by the pass walk for a render target whose size the main
      # thread cannot make a texture of.
      def __undrawable_target__ pass, width, height, max_side, max_pixels
        where = __collection_text__ pass, nil
        __report_undrawable__ [where, :size],
                              "* ERROR: The render target ~#{where}~ is #{__value_text__ width} by " \
                              "#{__value_text__ height}, which cannot be made: each side must be 1 to " \
                              "#{max_side} and the area at most #{max_pixels}.\n" \
                              "Nothing is drawn into it, and sprites that show it (~path: :#{pass.target}~) " \
                              "show the fallback image.\n"
        nil
      rescue StandardError
        nil
      end

      # What background_color= takes but cannot draw as given: told once per
      # pass and kind of value, with the game's line and the colour drawn.
      def __odd_background_color__ pass, value, stack
        where = "#{__collection_text__ pass, nil}.background_color"
        odd = value.is_a?(Array) ? value.index { |channel| !channel.is_a?(Numeric) } : nil
        fault, what, told_for = if !value.is_a?(Array)
                                  [value.class, value.nil? ? "nil" : __a_class__(value), "#{value.class.name} values"]
                                elsif odd
                                  channel = value[odd]
                                  [[:holding, channel.class],
                                   "an Array holding #{channel.nil? ? "nil" : __a_class__(channel)}",
                                   "Arrays holding #{channel.nil? ? "nil" : "#{channel.class.name} values"}"]
                                else
                                  [:length, "an Array of #{value.length} values", "Arrays of other lengths"]
                                end
        frames = __game_frames__ stack
        at = frames.empty? ? "" : " (#{frames[0]})"
        __report_undrawable__ [where, :background_color, fault],
                              "* ERROR: ~#{where} = #{__value_text__ value}~#{at}: #{what} is not a colour, so " \
                              "the background is drawn as #{KEX::Outputs.drawn_background_color(value)}.\n" \
                              "A colour is an Array of three or four numbers from 0 to 255: [red, green, blue] or " \
                              "[red, green, blue, alpha].\n" \
                              "(Told once for #{told_for} given to ~#{where}~.)\n"
        nil
      rescue StandardError
        nil
      end

      # What << refuses: a plain value (number, String, Symbol, true) is no
      # primitive; told once per collection and class, with the game's line.
      def __not_a_primitive__ collection, value
        pass = __pass_of_collection__ collection
        name = collection.respond_to?(:reference_name) ? collection.reference_name : nil
        where = __collection_text__ pass, name
        frames = __game_frames__ caller
        at = frames.empty? ? "" : " (#{frames[0]})"
        __report_undrawable__ [where, :not_a_primitive, value.class],
                              "* ERROR: ~#{where} << #{__value_text__ value}~#{at}: #{__a_class__ value} is " \
                              "not a primitive, so nothing is added.\n" \
                              "A primitive is a Hash such as { x: 10, y: 10, w: 32, h: 32, path: " \
                              "\"sprites/square.png\" }, an Array or an object with those attributes.\n" \
                              "(Told once for #{value.class.name} values added to ~#{where}~.)\n"
        nil
      rescue StandardError
        nil
      end

      # The pass a collection belongs to (for naming it): the main pass or
      # a render target of this tick.
      def __pass_of_collection__ collection
        passes = [args.outputs] + args.render_targets.values
        passes.find do |pass|
          KEX::Outputs::COLLECTIONS.any? { |name| pass.__send__(name).equal?(collection) }
        end
      end

      def raise_conversion_for_rendering_failed p, e, kind = nil
        raise __conversion_failure__(p, e, kind)
      end

      # Shows where it raised (the game's attribute method, say), not where
      # it was converted; keeps what was raised (@__cause__).
      def __conversion_failure__ p, e, kind = nil
        failure = KEX::Primitive.exception_like(e, "* ERROR:\n" \
                                                         "Failed to convert #{p} for rendering (#{kind}).\n" \
                                                         "\n" \
                                                         "A primitive must respond to :primitive_marker, and then subsequently\n" \
                                                         "respond to ALL the methods required for that specific marker:\n" \
                                                         "\n" +
                                                         KEX::Help.primitive_contract(kind).to_s + "\n" +
                                                         e.message.to_s + "\n")
        failure.set_backtrace(e.backtrace || [])
        failure.instance_variable_set(:@__cause__, e.instance_variable_get(:@__cause__) || e)
        failure
      end
    end

    # Drawing with depth for VR builds. No binding draws in depth, so the
    # runtime offers none of these methods.
    module DrawVR
    end
  end
end
