# The outputs model, Array primitives, the attribute mixins and the
# runtime's drawing methods, as a table of cases over a few ticks. The
# drawing methods are checked against a recording double of FFI::Draw,
# so nothing they call reaches the real draw stream.

require "app/table.rb"

# [class, message] of what the block raises, or :no_error; kept over the
# shared helper's form.
def raised
  yield
  :no_error
rescue Exception => e
  [e.class, e.message]
end

def command_line
  $kex.console.current_input_str
end

CONTRACT_SOLID = KEX::Help.primitive_contract(:solid)

class RecordingDraw
  attr_reader :calls

  def initialize
    @calls = []
    @real = $kex.ffi_draw
  end

  [:draw_solid_2, :draw_border_2, :draw_triangle, :draw_sprite_4, :draw_sprite_hash, :draw_label_3,
   :draw_line_2, :draw_screenshot, :upload_pixel_array].each do |name|
    define_method(name) { |*args| @calls << [name, *args]; nil }
  end

  # What the drawing methods ask and tell the binding besides drawing.
  def __path_given__ primitive
    @real.__path_given__ primitive
  end

  def __unmade_pixel_array__ name, reason
    @real.__unmade_pixel_array__ name, reason
  end
end

class FailingUploadDraw < RecordingDraw
  def upload_pixel_array *args
    super
    raise "upload refused"
  end
end

# Answers draw_override and nothing else: reading any attribute fails.
class SelfDrawing
  def draw_override ffi
    ffi.draw_solid_2 1, 2, 3, 4, 5, 6, 7, 8, 9
    :drew_itself
  end

  def method_missing name, *args
    raise "#{name} was read"
  end

  [:x, :y, :w, :h, :r, :g, :b, :a, :path, :text, :x2, :primitive_marker].each do |name|
    define_method(name) { raise "#{name} was read" }
  end
end

class LineObject
  attr_accessor :x, :y, :x2, :y2, :w, :h, :r, :g, :b, :a, :blendmode_enum
end

class SpriteObject
  attr_sprite
end

class RectObject
  attr_rect
  attr_accessor :x, :y, :w, :h
end

# attr_rect reading the methods when no instance variable is set.
class ComputedRect
  attr_rect
  def x; 3; end
  def y; 4; end
  def w; 10; end
  def h; 20; end
end

class LineThing
  attr_line
end

class BadSolid
  attr_accessor :x, :y, :w, :h, :g, :b, :a, :blendmode_enum
  def initialize
    @x = 0; @y = 0; @w = 1; @h = 1
  end

  def r
    raise "bad r"
  end

  def to_s
    "BadSolid"
  end
end

def with_recording_draw draw = RecordingDraw.new
  real = $kex.ffi_draw
  $kex.instance_variable_set :@ffi_draw, draw
  yield draw
  draw.calls
ensure
  $kex.instance_variable_set :@ffi_draw, real
end

# ------------------------------------------------------------------ tick 0

def outputs_cases args
  o = args.outputs
  check "collection classes and their construction values",
        [[KEX::OutputsArray, :solids, :mark_as_solid!], [KEX::GenericOutputsArray, :primitives, :mark_assert!],
         [KEX::OutputsArray, :static_borders, :mark_as_border!], [KEX::GenericOutputsArray, :reserved, :mark_assert!],
         [KEX::GenericOutputsArray, :debug, :mark_assert!], [KEX::OutputsArray, :sprites, :mark_as_sprite!]],
        [o.solids, o.primitives, o.static_borders, o.static_reserved, o.static_debug, o.screenshots].map { |c|
          [c.class, c.reference_name, c.mark_method]
        }
  check "static collections file ids apart",
        [true, false, true],
        [o.solids.outputs_with_ids.equal?(o.outputs_with_ids), o.static_solids.outputs_with_ids.equal?(o.outputs_with_ids),
         o.static_solids.outputs_with_ids.equal?(o.static_primitives.outputs_with_ids)]

  $perf_counter_outputs_push_count = 0
  o.solids << nil
  o.solids << false
  o.solids << 5
  o.solids << "text"
  o.solids << []
  check "nil, false, a number, a String or [] adds nothing", [0, 5], [o.solids.length, $perf_counter_outputs_push_count]
  check "<< answers the collection", true, (o.solids << { x: 1 }).equal?(o.solids)
  o.solids.clear

  first = { x: 1 }
  second = { x: 2 }
  o.solids << [first, second]
  check "an Array of two Hashes adds both Hashes, held by reference",
        [2, true, true], [o.solids.length, o.solids[0].equal?(first), o.solids[1].equal?(second)]
  o.solids.clear

  inner = [0, 0, 10, 10]
  hash = { x: 5 }
  o.solids << [inner, hash]
  check "an inner Array is marked as a solid, then the Hash follows",
        [2, true, :solid, true], [o.solids.length, o.solids[0].equal?(inner), inner.primitive_marker, o.solids[1].equal?(hash)]
  o.solids.clear

  flat = [0, 0, 10, 10, 255, 0, 0]
  o.solids << flat
  check "an Array primitive is one element, marked as the collection's kind",
        [1, true, :solid], [o.solids.length, o.solids[0].equal?(flat), flat.primitive_marker]
  o.solids.clear

  o.borders << (1..3)
  check "a Range becomes its Array, marked as a border", [[1, 2, 3], :border], [o.borders[0], o.borders[0].primitive_marker]
  o.borders.clear

  nested = [[[{ x: 1 }]], [[2, 2, 4, 4]]]
  o.lines << nested
  check "nested Arrays are flattened into the collection", [2, { x: 1 }, :line],
        [o.lines.length, o.lines[0], o.lines[1].primitive_marker]
  o.lines.clear

  hero = [1, 2, 3, 4]
  def hero.id
    :hero
  end
  o.sprites << hero
  check "an Array with an id is filed under it", [true, true, nil],
        [o.sprites[:hero].equal?(hero), o.outputs_with_ids[:hero].equal?(hero), o.sprites[:nobody]]
  check "an index still reads elements", true, o.sprites[0].equal?(hero)
  o.sprites.clear
  o.outputs_with_ids.clear

  unmarked = [0, 0, 10, 10]
  check "an unmarked Array in primitives raises the auto-guessing error",
        [RuntimeError, "* ERROR:\n" \
                       "Cannot add [0, 0, 10, 10] to outputs.(primitives|debug|reserved).\n" \
                       "\n" \
                       "Auto-guessing the primitive has been deprecated. You need to mark [0, 0, 10, 10] explicitly " \
                       "as a primitive. To do so, do one of the following:\n" \
                       "\n" \
                       "[0, 0, 10, 10].solid\n" \
                       "[0, 0, 10, 10].label\n" \
                       "[0, 0, 10, 10].sprite\n" \
                       "[0, 0, 10, 10].line\n" \
                       "[0, 0, 10, 10].border\n" \
                       "\n"],
        raised { o.primitives << unmarked }
  check "the auto-guessing error puts a source search into the console",
        "$kex.grep_source [\".primitives\", \"you may need to call one of the methods above on this line.\"]",
        command_line
  check "nothing was added", 0, o.primitives.length
  o.primitives << unmarked.solid
  check "the same Array given its kind is accepted", [1, :solid], [o.primitives.length, o.primitives[0].primitive_marker]
  check "debug and reserved refuse unmarked Arrays too", [RuntimeError, RuntimeError],
        [raised { o.debug << [1, 2, 3] }[0], raised { o.static_reserved << [1, 2, 3] }[0]]
  check "the symbol marker is refused",
        [RuntimeError, "* ERROR:\n" \
                       "Cannot add [:solid, 0, 0, 10, 10] to outputs.(primitives|debug|reserved).\n" \
                       "\n" \
                       "The symbol marker has been deprecated. You need to remove the symbol and instead do the following:\n" \
                       "\n" \
                       "[0, 0, 10, 10].solid\n" \
                       "[0, 0, 10, 10].label\n" \
                       "[0, 0, 10, 10].sprite\n" \
                       "[0, 0, 10, 10].line\n" \
                       "[0, 0, 10, 10].border\n" \
                       "\n"],
        raised { o.primitives << [:solid, 0, 0, 10, 10] }
  check "the symbol search names all five kinds",
        "$kex.grep_source [\":solid\", \"remove the symbol and call the .solid method on the array.\"], " \
        "[\":sprite\", \"remove the symbol and call the .sprite method on the array.\"], " \
        "[\":label\", \"remove the symbol and call the .label method on the array.\"], " \
        "[\":line\", \"remove the symbol and call the .line method on the array.\"], " \
        "[\":border\", \"remove the symbol and call the .border method on the array.\"]",
        command_line
  o.primitives.clear

  plain = Object.new
  def plain.to_s
    "plain"
  end
  check "resolved? of the generic collections refuses objects without a kind",
        [RuntimeError, "* ERROR:\n" \
                       "plain\n" \
                       "\n" \
                       "I don't know how to use the above Object with SDL's FFI. Please\n" \
                       "add a method on the object called ~primitive_marker~ that\n" \
                       "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
                       "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n" \
                       "\n"],
        raised { o.primitives.resolved? plain }
  check "otherwise it answers as the plain test", [true, false, false],
        [o.primitives.resolved?({ primitive_marker: :solid }), o.primitives.resolved?([1, 2]), o.primitives.resolved?(nil)]
  check "array_primitive? by values, a colour triple or a point pair", [true, true, true, false],
        [o.solids.array_primitive?([{}, 1]), o.solids.array_primitive?([[0, 0], [1, 2, 3]]),
         o.solids.array_primitive?([[1, 2], {}]), o.solids.array_primitive?([[1, 2, 3], [4, 5]])]

  # Background colour.
  check "the default background", [230, 230, 230, 255], o.background_color
  o.background_color = [10, 20, 30]
  check "three values read back with alpha 255", [10, 20, 30, 255], o.background_color
  colour = [1, 2, 3, 4]
  o.background_color = colour
  check "assigning the same value again answers nil", nil, o.send(:background_color=, colour)
  o.background_color = [1.9, nil, 3]
  check "values are converted on reading, nil as the default", [1, 230, 3, 255], o.background_color
  o.background_color = 7
  check "a single value is the red channel", [7, 230, 230, 255], o.background_color
  bad = raised { o.background_color = [{}] }
  check "an invalid colour raises with the pass's path",
        [TypeError, "* ERROR: Failed to set background_color for Output.\n" \
                    "The ~value~ sent to\n" \
                    "\n" \
                    "  args.outputs.background_color=\n" \
                    "\n" \
                    "looks invalid\n" \
                    "\n" \
                    "  [{}] (Array)\n" \
                    "\n" \
                    "~Outputs#background_color must be an ~Array~ with three or four values representing the background color's rgba. For example:\n" \
                    "\n" \
                    "#+begin_src\n" \
                    "  args.outputs.background_color = [255, 0, 0] # red background\n" \
                    "#+end_src\n" \
                    "\n"],
        [bad[0], bad[1].split("#+end_src\n\n")[0] + "#+end_src\n\n"]
  check "the stored colour is unchanged after a refusal", [7, 230, 230, 255], o.background_color
  rt_bad = raised { args.outputs[:glow].background_color = [Object.new] }
  check "a render target names itself in the path", true,
        rt_bad[1].include?("\n  args.outputs[:glow].background_color=\n") &&
        rt_bad[1].include?("  args.outputs[:glow].background_color = [255, 0, 0] # red background\n")
  $kex.instance_variable_set :@load_status, :loading
  before_ready = o.background_color
  $kex.instance_variable_set :@load_status, :ready
  check "before the game is ready the background is black", [0, 0, 0], before_ready

  # Render targets.
  a = args.render_target(:glow)
  b = args.outputs["glow"]
  c = args.outputs[:trail]
  check "a name given as Symbol or String is the same pass", [true, "glow", [255, 255, 255, 0]],
        [a.equal?(b), a.target, a.background_color]
  check "passes in order of first use", [a, c], args.passes
  check "render targets by name", ["glow", "trail"], args.render_targets.keys
  $glow_pass = a
  a.solids << { x: 0, y: 0, w: 1, h: 1 }
  a.static_solids << { x: 0, y: 0, w: 1, h: 1 }

  # Clearing.
  o.reserved << { x: 1, primitive_marker: :solid }
  o.static_solids << { x: 2 }
  o.labels << { x: 3, text: "t" }
  o.clear_before_render = false
  o.clear_non_static
  check "clear_non_static leaves reserved and the statics", [1, 1, 0, true, [230, 230, 230, 255]],
        [o.reserved.length, o.static_solids.length, o.labels.length, o.clear_before_render, o.background_color]
  o.clear_non_static_reserved
  o.clear
  check "clear empties the statics too", [0, 0], [o.reserved.length, o.static_solids.length]

  # Screenshot queued at tick 0.
  o.screenshots << { x: 0, y: 0, w: 10, h: 10, path: "shots/t0.png", a: 255 }
  check "take_screenshot follows the list", true, $kex.take_screenshot

  # Sounds.
  check "Sound.parse", [nil, nil, "a.wav", true],
        [KEX::Sound.parse(nil), KEX::Sound.parse(false), KEX::Sound.parse("a.wav").path,
         (s = KEX::Sound.new(path: "b.wav")).equal?(KEX::Sound.parse(s))]
  check "Sound.parse refuses other values",
        [RuntimeError, "* ERROR: I don't know how to parse 5 into a KEX::Sound."], raised { KEX::Sound.parse 5 }
  pass = KEX::Outputs.new args: args, target: :x
  pass.sounds << "c.ogg"
  pass.width = nil
  pass.tick
  check "tick parses sounds and fills in the size", [KEX::Sound, "c.ogg", 1280, 720],
        [pass.sounds[0].class, pass.sounds[0].path, pass.width, pass.height]
  check "w and h are width and height", [1280, 720, 5],
        [pass.w, pass.h, (pass.w = 5; pass.width)]
  sounds = KEX::Outputs.new(args: args).sounds
  check "a value that can never be a sound is refused where it is added",
        [[RuntimeError, "* ERROR: I don't know how to parse 5 into a KEX::Sound."],
         [RuntimeError, "* ERROR: I don't know how to parse beep into a KEX::Sound."], ["a.wav"]],
        [raised { sounds << 5 }, raised { sounds.push "a.wav", :beep }, (sounds << "a.wav").to_a]
  dropped = KEX::Outputs.new args: args, target: :drop
  dropped.sounds.concat [5, "d.wav"]
  first = raised { dropped.tick }
  check "a sound that cannot be parsed is dropped at the end of the tick, its error raised once",
        [RuntimeError, true, true, [KEX::Sound], ["d.wav"], :no_error],
        [first[0], first[1].start_with?("* ERROR: I don't know how to parse 5 into a KEX::Sound."),
         first[1].include?("~args.outputs[:drop].sounds~"), dropped.sounds.map(&:class),
         dropped.sounds.map(&:path), raised { dropped.tick }]
  single = KEX::Outputs.new args: args
  single.sounds = "e.wav"
  single.tick
  check "sounds set to one path is that one sound", [true, ["e.wav"]],
        [single.sounds.is_a?(Array), single.sounds.map(&:path)]

  # Serialization.
  o.solids << { x: 1, y: 2 }
  check "serialize lists the collections in order",
        [:solids, :sprites, :lines, :labels, :sounds, :borders, :primitives, :static_solids, :static_borders,
         :static_sprites, :static_lines, :static_labels, :static_primitives],
        o.serialize.keys
  check "serialize maps the elements", [{ x: 1, y: 2 }], o.serialize[:solids]
  check "inspect is the serialized text", o.serialize.to_s, o.inspect
  o.solids.clear

  # Deprecated usage.
  check "reassigning a collection raises",
        [RuntimeError, "* ERROR:\n" \
                       "The static_sprites property on outputs no longer supports\n" \
                       "reassignment. Please use the << operator instead. Or if you need to\n" \
                       "clear it use the .clear method instead.\n" \
                       "\n"],
        raised { o.static_sprites = [] }
  check "and searches for the assignment",
        "$kex.grep_source [\".static_sprites =\", \"remove assignment and use << or .clear instead.\"]", command_line
  check "the old background name raises",
        [RuntimeError, "* ERROR:\n" \
                       "The property outputs.static_background_color= has been renamed.\n" \
                       "Use outputs.background_color= instead.\n" \
                       "\n"],
        raised { o.static_background_color = [1, 2, 3] }
  check "its search", "$kex.grep_source [\".static_background_color =\", \"property name changed to background_color=.\"]",
        command_line
  check "the old background reader raises",
        [RuntimeError, "* ERROR:\n" \
                       "The property outputs.static_background_color has been renamed.\n" \
                       "Use outputs.background_color instead.\n" \
                       "\n"],
        raised { o.static_background_color }
  check "+ on a collection raises",
        [RuntimeError, "* ERROR:\n" \
                       "The + has been deprecated on the output collection\n" \
                       "named args.outputs.labels.\n" \
                       "\n"],
        raised { o.labels + [1] }
  check "its search has three pairs",
        "$kex.grep_source [\".labels +=\", \"change the += operator to <<.\"], " \
        "[\".labels =\", \"remove assignment and use <<.\"], [\".labels +\", \"change + operator to <<.\"]",
        command_line

  # The runtime's answers to the walk.
  check "pass answers for nil", [nil, 0, 0, false],
        [$kex.target(nil), $kex.render_width(nil), $kex.render_height(nil), $kex.render_transient(nil)]
  check "warn_array_primitives! sets the flag", true, ($kex.warn_array_primitives!; $warn_array_primitives)
  $warn_array_primitives_caller_lookup = {}
  2.times { [1, 2].x }
  [3, 4].x
  $warn_array_primitives = false
  check "each call site that makes an Array primitive is reported once", 2, $warn_array_primitives_caller_lookup.length
end

def primitive_cases
  s = [10, 20, 30, 40, 255, 0, 0].solid
  check "a solid Array", [10, 20, 30, 40, 255, 0, 0, nil, :solid, true],
        [s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.primitive_marker, s.is_a?(KEX::Primitive::Determined)]
  s.r = 9
  s.a = 128
  s.blendmode_enum = 2
  check "solid writers store by position", [10, 20, 30, 40, 9, 0, 0, 128, 2], s
  check "solid edges", [40, 60, 40, 60], [s.right, s.top, s.x2, s.y2]
  check "a solid Array answers the rect's to_hash", { x: 10, y: 20, w: 30, h: 40, primitive_marker: :rect }, s.to_hash
  full = [1, 2, 3, 4, 5, 6, 7, 8, 9]
  full.mark_as_rect!
  full.mark_as_solid!
  check "a rect marked as a solid answers the solid's to_hash",
        { x: 1, y: 2, w: 3, h: 4, r: 5, g: 6, b: 7, a: 8, blendmode_enum: 9, primitive_marker: :solid }, full.to_hash
  disguised = [1, 2, 3, 4, "sprites/a.png", 9, 9].solid
  check "a solid with a path reads opaque black", [0, 0, 0, 255], [disguised.r, disguised.g, disguised.b, disguised.a]
  check "short Arrays read 0 for w and h", [0, 0], [[1].rect.w, [1, 2].solid.h]

  l = [0, 0, 100, 100, 255, 0, 0, 255, 2].line
  check "a line Array", [0, 0, 100, 100, 255, 255, 2, nil, nil, :line], [l.x, l.y, l.x2, l.y2, l.r, l.a, l.blendmode_enum, l.w, l.h, l.primitive_marker]
  check "line to_hash",
        { x: 0, y: 0, x2: 100, y2: 100, z: 0, r: 255, g: 0, b: 0, a: 255, primitive_marker: :line, blendmode_enum: 2 },
        l.to_hash

  short = [640, 360, "hi"].label
  check "a label without sizes", ["hi", 0, 0, nil, :label], [short.text, short.size_enum, short.alignment_enum, short.r, short.primitive_marker]
  check "its size cannot be set",
        [RuntimeError, "* ERROR:\nIt doesn't look like this label is structured in such a way that allows for text_size.\n\n"],
        raised { short.size_enum = 2 }
  check "nor its alignment", RuntimeError, raised { short.alignment_enum = 1 }[0]
  sized = [640, 360, "hi", 2, 1].label
  check "a label with sizes", [2, 1, nil], [sized.size_enum, sized.alignment_enum, sized.r]
  coloured = [1, 2, "c", 3, 4, 5, 6, 7, 8, "font.ttf", 0, 2].label
  check "label colours, font and alignments by position", [3, 4, 5, 6, 7, 8, "font.ttf", 0, 2],
        [coloured.size_enum, coloured.alignment_enum, coloured.r, coloured.g, coloured.b, coloured.a, coloured.font,
         coloured.vertical_alignment_enum, coloured.blendmode_enum]
  six = [1, 2, "c", 10, 20, 30].label
  check "six elements carry colours without sizes", [10, 20, 30, nil, 0], [six.r, six.g, six.b, six.a, six.size_enum]
  check "a label's w and h are the point's", ["hi", 0], [short.w, short.h]

  sp = [1, 2, 3, 4, "p.png", 45, 128, 10, 20, 30, 1, 2, 3, 4, true, false, 0.1, 0.2, 5, 6, 7, 8, 3].sprite
  check "a sprite Array by position",
        [1, 2, 3, 4, "p.png", 45, 128, 10, 20, 30, 1, 2, 3, 4, true, false, 0.1, 0.2, 5, 6, 7, 8, 3, 0, 0],
        [sp.x, sp.y, sp.w, sp.h, sp.path, sp.angle, sp.a, sp.r, sp.g, sp.b, sp.tile_x, sp.tile_y, sp.tile_w, sp.tile_h,
         sp.flip_horizontally, sp.flip_vertically, sp.angle_anchor_x, sp.angle_anchor_y, sp.source_x, sp.source_y,
         sp.source_w, sp.source_h, sp.blendmode_enum, sp.angle_x, sp.angle_y]
  sp.angle_x = 5
  sp.path = "q.png"
  check "sprite writers; angle_x stays 0", ["q.png", 0], [sp[4], sp.angle_x]

  nested = [[1, 2], [3, 4]]
  check "the first conversion flattens the Array", [1, [1, 2, 3, 4]], [nested.x, nested]
  check "z is always 0", [0, nil], (p = [1, 2].point; [p.z, (p.z = 5; p[2])])
  pt = [7, 8, 9]
  check "point answers the Array, then its first two values", [true, [7, 8]], [pt.point.equal?(pt), pt.point]
  check "a point's to_hash", { x: 7, y: 8, z: 0, w: 0, h: 0, primitive_marker: :point }, pt.to_hash
  check "associate merges and yields", [{ x: 7, y: 8, z: 0, w: 0, h: 0, primitive_marker: :point, q: 1 }, 1],
        (seen = nil; [pt.associate(q: 1) { |h| seen = h[:q] }, seen])
  check "merge gives a Hash primitive of the same kind",
        { x: 1, y: 2, w: 3, h: 4, primitive_marker: :solid, r: 5 }, [1, 2, 3, 4].solid.merge(r: 5)
  check "rect answers a new rect of the first four values", [[1, 2, 3, 4], :pending, false],
        (r = [1, 2, 3, 4, 5].solid.rect; [r, r.primitive_marker, r.is_a?(KEX::Primitive::Determined)])

  check "frozen Arrays cannot be converted",
        [FrozenError, "* ERROR:\n" \
                      "The primitive function ~x~ was invoked on array [1, 2], which\n" \
                      "required the invocation of ~mark_as_point!~ (this function dynamically\n" \
                      "adds the ~x~ helper function). This invocation failed because\n" \
                      "the array is frozen (at some point before this exception, ~Array#freeze~\n" \
                      "was invoked on this ~Array~ instance).\n" \
                      "\n" \
                      "Here's how you can resolve this issue:\n" \
                      "\n" \
                      "- Call ~mark_as_point!~ before freezing the array.\n" \
                      "\n" \
                      "OR\n" \
                      "\n" \
                      "- Convert the array to a ~Hash~ (primitive functions are not dynamically\n" \
                      " added to ~Hash~ and can safely be frozen).\n"],
        raised { [1, 2].freeze.x }
  check "the frozen message names the conversion the method ran", true,
        raised { [1, 2].freeze.path }[1].include?("required the invocation of ~mark_as_sprite!~")
  check "z on a frozen Array raises the plain FrozenError", true,
        (e = raised { [1, 2].freeze.z }; e[0] == FrozenError && !e[1].include?("primitive function"))
  two = [1, 2]
  hierarchy = two.better_class_hierarchy_information.to_s
  check "a is ambiguous",
        [RuntimeError, "* ERROR:\n" \
                       "The invocation of :a is ambiguous on [1, 2] #{hierarchy}.\n" \
                       "\n" \
                       "You need first tell me what kind of primitive you're trying to create:\n" \
                       "\n" \
                       "self.solid.a\n" \
                       "self.label.a\n" \
                       "self.sprite.a\n" \
                       "self.line.a\n" \
                       "self.border.a\n" \
                       "\n"],
        raised { two.a }
  check "to_hash is ambiguous and lists rect and point too",
        [RuntimeError, "* ERROR:\n" \
                       "The invocation of :to_hash is ambiguous on [1, 2] #{hierarchy}.\n" \
                       "\n" \
                       "You need first tell me what kind of primitive you're trying to create:\n" \
                       "\n" \
                       "self.solid.to_hash\n" \
                       "self.label.to_hash\n" \
                       "self.sprite.to_hash\n" \
                       "self.line.to_hash\n" \
                       "self.border.to_hash\n" \
                       "self.rect.to_hash\n" \
                       "self.point.to_hash\n" \
                       "\n"],
        raised { two.to_hash }
  check "the ambiguous Array stays unconverted", nil, two.primitive_marker

  tri = [1, 2, 3, 4, 5, 6]
  e = raised { tri.x3 }
  check "triangle attributes raise", [RuntimeError, true, true, :triangle],
        [e[0], e[1].start_with?("* ERROR: ~Array#x3~ is not supported, use a ~Hash~.\n" \
                                "~Arrays~ do not support the ability to be interacted with as if it were a triangle. " \
                                "Use a ~Hash~ instead.\n\nExample:\n#+begin_src\n"),
         e[1].end_with?("#+end_src\n"), tri.primitive_marker]
  check "every triangle attribute and writer raises", [true, true],
        [raised { tri.source_y3 = 1 }[1].include?("~Array#source_y3=~"), raised { tri.to_hash }[1].include?("~Array#to_hash~")]

  pair = [[0, 0, 10, 10], [5, 5, 10, 10]]
  firsts = pair.dup
  check "solids converts the elements in place", [true, true, true, [:solid, :solid]],
        [pair.solids.equal?(pair), pair[0].equal?(firsts[0]), pair[1].equal?(firsts[1]), pair.map(&:primitive_marker)]
  check "lines and labels alike", [:line, :label], [[[1, 2, 3, 4]].lines[0].primitive_marker, [[1, 2, "t"]].labels[0].primitive_marker]
  check "an Array of values becomes one element", [[[1, 2, 3, 4]], :border],
        (b = [1, 2, 3, 4].borders; [b, b[0].primitive_marker])
  check "Hashes are kept", [{ x: 1 }], [{ x: 1 }, nil, []].sprites
  frozen_inner = [[1, 2].freeze]
  conversion = raised { frozen_inner.solids }
  check "a failed conversion names the collection method", [FrozenError, true, true],
        [conversion[0], conversion[1].start_with?("* ERROR:\nArray#solids\nFailed to convert "),
         conversion[1].include?("respond to  ALL the methods required for that specific marker:\n\n")]

  check "rect_shift_right keeps the rest as one Array", [15, 20, 30, 40, []], [10, 20, 30, 40].rect_shift_right(5)
  check "shifts in each direction", [[5, 20, 30, 40, [1]], [10, 25, 30, 40, [1]], [10, 15, 30, 40, [1]]],
        [[10, 20, 30, 40, 1].rect_shift_left(5), [10, 20, 30, 40, 1].rect_shift_up(5), [10, 20, 30, 40, 1].rect_shift_down(5)]
  check "rect_shift and shift_rect move both ways", [[11, 22, 30, 40, []], [11, 22, 30, 40, []]],
        [[10, 20, 30, 40].rect_shift([1, 2]), [10, 20, 30, 40].shift_rect(1, 2)]
  check "center_inside_rect", [[45.0, 45.0, 10, 10, 1], [45.0, 45.0, 10, 10]],
        [[0, 0, 10, 10, 1].center_inside_rect([0, 0, 100, 100]), [0, 0, 10, 10].center_inside_rect(0, 0, 100, 100)]
  check "deprecated halves", [RuntimeError, "rect.width_half has been deprecated. Use rect.w.half instead."],
        raised { [1, 2, 3, 4].width_half }
  check "width and height end with an error, not endless recursion", [NoMethodError, NoMethodError],
        [raised { [1, 2, 3, 4].width }[0], raised { [1, 2, 3, 4].height }[0]]
  check "mark_assert! accepts Arrays with a kind", nil, [1, 2, 3, 4].line.mark_assert!

  # Attribute mixins.
  rect = RectObject.new
  rect.x = 10
  rect.y = 20
  rect.w = 30
  rect.h = 40
  check "attr_rect edges from instance variables", [10, 20, 40, 60, 10, 20, nil],
        [rect.left, rect.bottom, rect.right, rect.top, rect.x1, rect.y1, rect.primitive_marker]
  computed = ComputedRect.new
  check "attr_rect edges from methods", [3, 4, 13, 24], [computed.left, computed.bottom, computed.right, computed.top]
  sprite = SpriteObject.new
  names = [:x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h, :flip_horizontally,
           :flip_vertically, :angle_anchor_x, :angle_anchor_y, :id, :angle_x, :angle_y, :z, :source_x, :source_y,
           :source_w, :source_h, :blendmode_enum, :source_x2, :source_y2, :source_x3, :source_y3, :x2, :y2, :x3, :y3]
  check "attr_sprite has its 35 attributes", [35, true],
        [names.length, names.all? { |n| sprite.respond_to?(n) && sprite.respond_to?("#{n}=") }]
  sprite.x1 = 4
  sprite.y1 = 5
  check "attr_sprite kind, x1= and y1=", [:sprite, true, 4, 5, 4, 5],
        [sprite.primitive_marker, sprite.sprite.equal?(sprite), sprite.x, sprite.y, sprite.x1, sprite.y1]
  line = LineThing.new
  line.x1 = 1
  line.y1 = 2
  line.x2 = 3
  check "attr_line", [:line, true, 1, 2, 1, 2, 3],
        [line.primitive_marker, line.line.equal?(line), line.x, line.y, line.x1, line.y1, line.x2]
  check "attr_line attributes", true,
        [:x, :y, :x2, :y2, :w, :h, :r, :g, :b, :a, :blendmode_enum].all? { |n| line.respond_to?(n) && line.respond_to?("#{n}=") }
end

# ------------------------------------------------------------------ tick 1

def drawing_cases args
  check "the screenshot queued at tick 0 is still there at tick 1", 1, args.outputs.screenshots.length
  calls = with_recording_draw do
    $kex.draw_solid({ x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, r: 7 })
    $kex.draw_solid({ x: 1, y: 2, w: 3, h: 4, r: 5, blendmode_enum: 3 })
    $kex.draw_solid([1, 2, 3, 4, 5, 6, 7].solid)
  end
  check "solids: the triangle fallback, then the plain call",
        [[:draw_triangle, 1, 2, 3, 4, 5, 6, 7, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, 1],
         [:draw_solid_2, 1, 2, 3, 4, 5, nil, nil, nil, 3],
         [:draw_solid_2, 1, 2, 3, 4, 5, 6, 7, nil, 1]], calls

  sprite_obj = SpriteObject.new
  sprite_obj.x = 1
  sprite_obj.y = 2
  sprite_obj.w = 3
  sprite_obj.h = 4
  sprite_obj.flip_horizontally = 1
  hash = { x: 1, y: 2, w: 3, h: 4, path: "a.png" }
  calls = with_recording_draw do
    $kex.draw_sprite(hash)
    $kex.draw_sprite({ x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, source_x3: 1 })
    $kex.draw_sprite(sprite_obj)
    $kex.draw_sprite([5, 6, 7, 8, :atlas].sprite)
  end
  check "sprites: Hash, triangle, object with defaults, Array",
        [[:draw_sprite_hash, hash],
         [:draw_triangle, 1, 2, 3, 4, 5, 6, 255, 255, 255, 255, "pixel", nil, nil, nil, nil, 1, nil, 1],
         [:draw_sprite_4, 1, 2, 3, 4, "pixel", nil, nil, nil, nil, nil, nil, nil, nil, nil, true, false,
          nil, nil, nil, nil, nil, nil, 1],
         [:draw_sprite_4, 5, 6, 7, 8, "atlas", nil, nil, nil, nil, nil, nil, nil, nil, nil, false, false,
          nil, nil, nil, nil, nil, nil, 1]], calls

  calls = with_recording_draw do
    $kex.draw_label({ x: 1, y: 2 })
    $kex.draw_label({ x: 1, y: 2, text: 5, size_enum: 3, alignment_enum: 1, r: 1, g: 2, b: 3, a: 4, font: "f.ttf",
                      vertical_alignment_enum: 0, blendmode_enum: 2 })
    $kex.draw_label([640, 360, "hi", 2, 1].label)
  end
  check "labels: empty text and defaults, every attribute, an Array",
        [[:draw_label_3, 1, 2, "", nil, nil, nil, nil, nil, nil, nil, 2, 1],
         [:draw_label_3, 1, 2, "5", 3, 1, 1, 2, 3, 4, "f.ttf", 0, 2],
         [:draw_label_3, 640, 360, "hi", 2, 1, nil, nil, nil, nil, nil, 2, 1]], calls

  by_width = LineObject.new
  by_width.x = 10
  by_width.y = 20
  by_width.w = 10
  bare = LineObject.new
  bare.x = 10
  bare.y = 20
  calls = with_recording_draw do
    $kex.draw_line({ x: 1, y: 2, x2: 3, y2: 4, a: 9 })
    $kex.draw_line(by_width)
    $kex.draw_line(bare)
    $kex.draw_line([7, 8].line)
    $kex.draw_line([1, 2, 3, 4, 255, 0, 0, 255, 2].line)
  end
  check "lines: by end point, by w and h less one, a point, Arrays",
        [[:draw_line_2, 1, 2, 3, 4, nil, nil, nil, 9, 1],
         [:draw_line_2, 10, 20, 19, 20, nil, nil, nil, nil, 1],
         [:draw_line_2, 10, 20, 10, 20, nil, nil, nil, nil, 1],
         [:draw_line_2, 7, 8, 7, 8, nil, nil, nil, nil, 1],
         [:draw_line_2, 1, 2, 3, 4, 255, 0, 0, 255, 2]], calls

  entity = KEX::OpenEntity.new
  entity.x = 3
  entity.y = 4
  entity.w = 5
  entity.h = 6
  entity.r = 7
  calls = with_recording_draw do
    $kex.draw_border({ x: 1, y: 2, w: 3, h: 4, g: 5 })
    $kex.draw_border(entity)
  end
  check "borders, an open entity through its table",
        [[:draw_border_2, 1, 2, 3, 4, nil, 5, nil, nil, 1], [:draw_border_2, 3, 4, 5, 6, 7, nil, nil, nil, 1]], calls

  calls = with_recording_draw do
    $kex.draw_screenshot({ x: 0, y: 0, w: 10, h: 20, path: :shot, angle: 3, r: 1, g: 2, b: 3, a: 0 })
    $kex.draw_screenshot({ x: 0, y: 0, w: 10, h: 20 })
    $kex.draw_screenshot({ x: 0, y: 0, w: 10, h: 20, r: 0 })
  end
  # Without any chroma-key colour the alpha is 255 (nothing turns
  # transparent); naming a colour keeps the given alpha, nil included.
  check "screenshots",
        [[:draw_screenshot, "shot", 0, 0, 10, 20, 3, 0, 1, 2, 3, nil, nil, nil, nil, false, false,
          nil, nil, nil, nil, nil, nil],
         [:draw_screenshot, "", 0, 0, 10, 20, nil, 255, nil, nil, nil, nil, nil, nil, nil, false, false,
          nil, nil, nil, nil, nil, nil],
         [:draw_screenshot, "", 0, 0, 10, 20, nil, nil, 0, nil, nil, nil, nil, nil, nil, false, false,
          nil, nil, nil, nil, nil, nil]], calls

  results = []
  calls = with_recording_draw do
    [:draw_solid, :draw_sprite, :draw_label, :draw_line, :draw_border, :draw_screenshot, :draw_primitive].each do |m|
      results << $kex.send(m, SelfDrawing.new)
    end
  end
  check "a primitive answering draw_override draws itself and is never read", [Array.new(7, :drew_itself), 7],
        [results, calls.count { |c| c == [:draw_solid_2, 1, 2, 3, 4, 5, 6, 7, 8, 9] }]
  check "nil draws nothing", [nil, nil, nil], [$kex.draw_solid(nil), $kex.draw_primitive(nil), $kex.draw_line(nil)]

  failure = nil
  with_recording_draw { failure = raised { $kex.draw_solid(BadSolid.new) } }
  check "a failing attribute gives the conversion error",
        [RuntimeError, "* ERROR:\n" \
                       "Failed to convert BadSolid for rendering (solid).\n" \
                       "\n" \
                       "A primitive must respond to :primitive_marker, and then subsequently\n" \
                       "respond to ALL the methods required for that specific marker:\n" \
                       "\n" +
                       CONTRACT_SOLID + "\n" \
                       "bad r\n"],
        failure
  missing = nil
  with_recording_draw { missing = raised { $kex.draw_label(Object.new) } }
  check "a missing attribute keeps its exception's class", [NoMethodError, true],
        [missing[0], missing[1].include?("for rendering (label).\n")]

  calls = with_recording_draw do
    $kex.draw_primitive({ x: 1, y: 2, w: 3, h: 4, primitive_marker: :solid })
    $kex.draw_primitive({ x: 1, y: 2, w: 3, h: 4, primitive_marker: :border })
    $kex.draw_primitive({ x: 1, y: 2, text: "t" })
    $kex.draw_primitive([1, 2, 3, 4].line)
  end
  check "draw_primitive dispatches by kind", [:draw_solid_2, :draw_border_2, :draw_label_3, :draw_line_2],
        calls.map(&:first)
  check "the game is not paused by drawable primitives", false, $kex.paused?
  triangle = { x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, primitive_marker: :triangle }
  answer = nil
  with_recording_draw { answer = $kex.draw_primitive(triangle) }
  exported = $kex.ffi_file.read("logs/exceptions/current.txt") || ""
  check "an unknown kind pauses the game and exports the error", [nil, true, true, true],
        [answer, $kex.paused?,
         exported.include?("# I don't know how to use the above Hash with SDL's FFI. Please"),
         exported.include?("# is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.")]
  $kex.unpause!
  with_recording_draw { $kex.draw_primitive(BadSolid.new.tap { |b| def b.primitive_marker; :solid; end }) }
  check "a conversion error in draw_primitive pauses too", true, $kex.paused?
  $kex.unpause!

  # Pixel arrays.
  args.pixel_array(:short).tap { |pa| pa.w = 2; pa.h = 2; pa.pixels = [1, 2, 3] }
  args.pixel_array("full").tap { |pa| pa.w = 2.0; pa.h = 1; pa.pixels = [0xFF0000FF, 0xFFFF0000] }
  args.pixel_array(:unfilled)
  calls = with_recording_draw { $kex.pixel_arrays }
  check "complete pixel arrays are uploaded with their name and integer size",
        [[:upload_pixel_array, "full", 2, 1, [0xFF0000FF, 0xFFFF0000]], [:upload_pixel_array, "unfilled", 0, 0, []]],
        calls
  check "pixel_array answers the same object within a tick", true, args.pixel_array("full").equal?(args.pixel_arrays["full"])
  args.pixel_array(:later).tap { |pa| pa.w = 1; pa.h = 1; pa.pixels = [0] }
  calls = with_recording_draw(FailingUploadDraw.new) { $kex.pixel_arrays }
  check "a failing upload pauses and stops the uploads of the tick", [1, true], [calls.length, $kex.paused?]
  $kex.unpause!
  args.clear_pixel_arrays
  args.pixel_arrays_clear
  check "clearing pixel arrays", {}, args.pixel_arrays

  # Render targets of the last tick are gone.
  fresh = args.outputs[:glow]
  check "a render target starts fresh every tick", [false, 0, 0, [255, 255, 255, 0], true],
        [fresh.equal?($glow_pass), fresh.solids.length, fresh.static_solids.length, fresh.background_color,
         args.passes.first.equal?(fresh)]
  args.outputs[:late].w = 64
  args.outputs.screenshots.clear
end

# The native walk asks take_screenshot after the passes are final.
class KEX::Runtime
  alias_method :__fixture_take_screenshot, :take_screenshot unless method_defined?(:__fixture_take_screenshot)

  def take_screenshot
    if Kernel.tick_count == 1 && $passes_seen.nil?
      $passes_seen = args.passes.map { |pass| [pass.target, pass.width, pass.height] }
      $main_last = args.passes.last.equal?(args.outputs)
    end
    __fixture_take_screenshot
  end
end

def finish
  check "after the tick the main pass is last, sizes filled in", [[["glow", 1280, 720], ["late", 64, 720], [nil, 1280, 720]], true],
        [$passes_seen, $main_last]
  report_results
end

def guarded name
  yield
rescue Exception => e
  $results << ["#{name} ran to its end", false, nil, "#{e.class}: #{e.message}"]
end

def tick args
  case args.tick_count
  when 0
    guarded("the outputs cases") { outputs_cases args }
    guarded("the primitive cases") { primitive_cases }
  when 1
    guarded("the drawing cases") { drawing_cases args }
  when 2
    finish
  end
end
