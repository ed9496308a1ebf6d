# Array methods that were removed or never supported; each raises a note
# on what to use instead.
module ArrayDeprecated
  EXAMPLES = {
    triangle: ["[10, 10, 20, 20, 30, 10]",
               "{ x1: 10, y1: 10, x2: 20, y2: 20, x3: 30, y3: 10 }"],
    solid: ["[10, 10, 100, 50]",
            "{ x: 10, y: 10, w: 100, h: 50 }"],
    border: ["[10, 10, 100, 50]",
             "{ x: 10, y: 10, w: 100, h: 50 }"],
    sprite: ["[10, 10, 100, 50, \"sprites/square/green.png\"]",
             "{ x: 10, y: 10, w: 100, h: 50, path: \"sprites/square/green.png\" }"],
    label: ["[640, 360, \"Hello\", 5]",
            "{ x: 640, y: 360, text: \"Hello\", size_enum: 5 }"],
    line: ["[0, 0, 1280, 720]",
           "{ x: 0, y: 0, x2: 1280, y2: 720 }"]
  }

  def self.__unsupported__ name
    array_form, hash_form = EXAMPLES[name]
    "\n" \
    "* INFO: ~Array##{name}!~ isn't supported.\n" \
    "~Array~ does not support the new ~#{name}!~ function. You'll need to convert this array to a ~Hash~ first.\n" \
    "Here's an example of how you'd perform this conversion:\n" \
    "\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    # before: an Array converted with the old function\n" \
    "    args.outputs.primitives << #{array_form}.#{name}\n" \
    "  end\n" \
    "#+end_src\n" \
    "\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    # after: the same values as a Hash, marked in place\n" \
    "    args.outputs.primitives << #{hash_form}.#{name}!\n" \
    "  end\n" \
    "#+end_src\n"
  end

  def any_intersects_rect? *_
    raise "* ERROR:\n" \
          "~Array#any_intersects_rect?~ (with an \"s\") has been removed.\n" \
          "Use ~Array#any_intersect_rect?~ instead (remove the \"s\").\n" \
          "\n" \
          "* NOTE:\n" \
          "Ruby's naming convention is to *never* include the \"s\" for\n" \
          "interrogative method names (methods that end with a ?). It\n" \
          "doesn't sound grammatically correct, but that has been the\n" \
          "rule for a long time (and why intersects_rect? has been deprecated).\n"
  end

  def triangle!
    raise ArrayDeprecated.__unsupported__(:triangle)
  end

  def solid!
    raise ArrayDeprecated.__unsupported__(:solid)
  end

  def sprite!
    raise ArrayDeprecated.__unsupported__(:sprite)
  end

  def label!
    raise ArrayDeprecated.__unsupported__(:label)
  end

  def line!
    raise ArrayDeprecated.__unsupported__(:line)
  end

  def border!
    raise ArrayDeprecated.__unsupported__(:border)
  end
end
