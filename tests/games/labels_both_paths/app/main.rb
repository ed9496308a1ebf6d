# The same labels drawn twice: as plain Hashes, which the pass walk reads
# natively, and as instances of a Hash subclass, which go through the
# runtime's draw_label in Ruby. Each tick ends in a screenshot of the whole
# canvas; the test compares the two pixel for pixel and checks the cells by
# hand-derived rules. Cells are 320 x 144 units: case i sits in column
# i % 4, row i / 4 (row 0 at the top), its anchor 40 units in from the
# cell's left edge (280 for right alignment) and 40 below its top edge.
class RubyPathLabel < Hash
end

CELL_W = 320
CELL_H = 144

def anchor i, right = false
  [(i % 4) * CELL_W + (right ? 280 : 40), 720 - (i / 4) * CELL_H - 40]
end

WHITE = { r: 255, g: 255, b: 255 }

# Each case: its attributes, with :x and :y filled in from its cell unless
# the case places itself.
def cases
  [
    WHITE.merge(text: "Abc"),
    WHITE.merge(text: "Abc", size_enum: 4),
    WHITE.merge(text: "Abc", alignment_enum: 1),
    WHITE.merge(text: "Abc", alignment_enum: 2),
    WHITE.merge(text: "Abc", vertical_alignment_enum: 0),
    WHITE.merge(text: "Abc", vertical_alignment_enum: 1),
    { text: "Abc", r: 255, g: 0, b: 0 },
    { text: "Abc", rgb: [0, 255, 0] },
    { text: "Abc", rgba: [0, 0, 255, 128] },
    WHITE.merge(text: "Abc", a: 128),
    WHITE.merge(text: "Abc", a: 0),
    WHITE.merge(text: "Abc", place: :x1),
    WHITE.merge(text: nil),
    WHITE.merge(text: 42),
    WHITE.merge(text: "Abc", place: :rect),
    { text: "Abc", r: 200, g: 100, b: 50, blendmode_enum: 2 },
    WHITE.merge(text: "Abc", font: "font.ttf", vertical_alignment_enum: 2),
    WHITE.merge(text: "Abc", reader: :read),
    WHITE.merge(text: "Abc", reader: :override),
    WHITE.merge(text: "Abc", primitive: true),
  ]
end

def build klass, i, attrs
  label = klass.new
  x, y = anchor(i, attrs[:alignment_enum] == 2)
  attrs.each { |k, v| label[k] = v unless [:place, :reader, :primitive].include?(k) }
  case attrs[:place]
  when :x1
    label[:x1] = x
    label[:y1] = y
  when :rect
    label[:rect] = { x: x, y: y }
  else
    label[:x] = x
    label[:y] = y
  end
  case attrs[:reader]
  when :read
    label.text # makes the key reader of this Hash
  when :override
    def label.text
      "other"
    end
  end
  label
end

def draw_all args, klass
  labels = cases.each_with_index.map { |attrs, i| [build(klass, i, attrs), attrs[:primitive]] }
  labels.each do |label, primitive|
    if primitive
      label[:primitive_marker] = :label
      args.outputs.primitives << label
    else
      args.outputs.labels << label
    end
  end
  labels.map(&:first)
end

def shot args, name
  args.outputs.background_color = [0, 0, 0]
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{name}.png", a: 255 }
end

# Labels the runtime's draw_label hands to the binding: the Ruby path.
def count_ruby_path_labels
  ffi = $kex.ffi_draw
  return if ffi.respond_to?(:__labels_test_counting__)
  def ffi.__labels_test_counting__; end
  def ffi.draw_label_3 *values
    $ruby_path_labels += 1
    super
  end
end

def tick args
  case args.tick_count
  when 1
    count_ruby_path_labels
    $ruby_path_labels = 0
    draw_all args, Hash
    shot args, "native"
  when 2
    # The plain Hashes that needed Ruby after all: a text to convert (13), a
    # position from a rect (14) and a text reader of its own (18).
    puts "ruby path labels of plain hashes: #{$ruby_path_labels}"
    $ruby_path_labels = 0
    draw_all args, RubyPathLabel
    shot args, "ruby"
  when 3
    puts "ruby path labels of the subclass: #{$ruby_path_labels}"
    # A game that redefines the runtime's draw_label gets it called for
    # every label, plain Hashes included.
    KEX::Runtime.class_eval do
      alias_method :__labels_test_draw_label__, :draw_label
      def draw_label p
        ffi_draw.draw_solid_2 p[:x], p[:y], 50, 20, 255, 0, 255, 255, 1
      end
    end
    args.outputs.labels << { x: 100, y: 100, text: "Abc", r: 255, g: 255, b: 255 }
    shot args, "redefined"
  when 4
    KEX::Runtime.class_eval do
      alias_method :draw_label, :__labels_test_draw_label__
    end
    $kex.request_quit
  end
end
