# The fixed help texts, as a table run inside the engine.
require "app/table.rb"

class Point
  attr_accessor :x, :y
end

class Plain
end

def tick args
  run_table_once do
    check("unknown kinds name the marker", [true, true]) do
      [KEX::Help.primitive_contract(:line) == "No contract found for primitive line. The supported primitives are :label, :solid, :border, :sprite.",
       KEX::Help.primitive_contract(:screenshot).start_with?("No contract found for primitive screenshot.")]
    end
    check("label by marker", KEX::Help.label_contract) { KEX::Help.primitive_contract(:label) }
    check("solid and border share a text", true) do
      KEX::Help.primitive_contract(:solid) == KEX::Help.primitive_contract(:border) &&
        KEX::Help.primitive_contract(:solid) == KEX::Help.solid_border_contract
    end
    check("sprite by marker", KEX::Help.sprite_contract) { KEX::Help.primitive_contract(:sprite) }
    check("label contract shape", ["* :label (if :primitive_marker returns :label)", "** :x, :y, :text", "** :size_enum", "default: 0"]) do
      KEX::Help.label_contract.split("\n")[0, 4]
    end
    check("every line ends with a line feed", [true, true, true]) do
      [KEX::Help.label_contract, KEX::Help.solid_border_contract, KEX::Help.sprite_contract].map { |t| t.end_with?("\n") }
    end
    check("sprite origins", [true, true]) do
      t = KEX::Help.sprite_contract
      [t.include?("(origin is top left)"), t.include?("(origin is bottom left)")]
    end
    check("the flip item stands twice", 2) { KEX::Help.sprite_contract.split("\n").count("** :flip_horizontally, :flip_vertically") }
    check("attributes as a hash", "{ x: x, y: y }") { KEX::Help.code_for_class_attributes_as_hash(Point) }
    check("no declared attributes", "{ }") { KEX::Help.code_for_class_attributes_as_hash(Plain) }
    check("a value without attributes", "{ }") { KEX::Help.code_for_class_attributes_as_hash(5) }
    check("serialization help names the class", [true, true, true, true]) do
      t = KEX::Help.serialization_implementation_help(Point)
      [t.start_with?("* WARNING: Point does not support serialization. Returning nil.\n"),
       t.include?("\nPoint can be persisted to disk in the event of an exception.\n"),
       t.include?("\nclass Point\n"),
       t.include?("  def serialize\n    { x: x, y: y }\n  end\n")]
    end
    check("too-large warning", [true, true, true]) do
      t = KEX::Help.serialization_too_large
      [t.start_with?("* WARNING:\n"), t.include?("20,000 characters"), t.include?("top_level.txt")]
    end
  end
end
