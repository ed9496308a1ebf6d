# Primitive marking under its old, poorly chosen names: still works, but
# says once per name how to move to the bang and to_ forms.
module HashDeprecated
  def self.__deprecation_text__ name
    "* WARNING: ~Hash##{name}~ is deprecated becuase it's poorly named. Use ~Hash##{name}!~ instead.\n" \
    "This method will stay here for backwards compatibility. But, consider using one of the following methods:\n" \
    "** Option 1: ~:#{name}! &OPTIONAL additional_keys_to_merge~\n" \
    "This will mutate the current hash in-place. It's identical to the current method you're using,\n" \
    "but better signifies that a side effect is occuring (because of the ~!~ at the end).\n" \
    "*** Example\n" \
    "Here is an example of how your code may change.\n" \
    "**** Before\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    rect = { x: 10, y: 10, w: 100, h: 50 }\n" \
    "    rect.merge!(r: 255, g: 0, b: 0)\n" \
    "    args.outputs.primitives << rect.#{name}\n" \
    "  end\n" \
    "#+end_src\n" \
    "**** After\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    rect = { x: 10, y: 10, w: 100, h: 50 }\n" \
    "    args.outputs.primitives << rect.#{name}!(r: 255, g: 0, b: 0)\n" \
    "  end\n" \
    "#+end_src\n" \
    "** Option 2: ~:to_#{name} &OPTIONAL additional_keys_to_merge~\n" \
    "This will return a new ~Hash~ leaving the original *untouched*.\n" \
    "** Caller:\n" \
    "If you decide to fix this error now, you can run ~Log.reset~ to invalidate this warning\n" \
    "and be notified of other places you're using this function.\n" +
      caller.map { |line| "*** " + line }.join("\n") + "\n"
  end

  def self.__mark__ hash, name
    log_once :"consider_#{name}!", __deprecation_text__(name)
    hash[:primitive_marker] = name
    hash
  end

  def border
    return self[:border] if has_key?(:border)
    HashDeprecated.__mark__ self, :border
  end

  def solid
    return self[:solid] if has_key?(:solid)
    HashDeprecated.__mark__ self, :solid
  end

  def label
    return self[:label] if has_key?(:label)
    HashDeprecated.__mark__ self, :label
  end

  def line
    return self[:line] if has_key?(:line)
    HashDeprecated.__mark__ self, :line
  end

  # Warns before the key test, so even a Hash with a sprite key hears it.
  def sprite
    log_once :consider_sprite!, HashDeprecated.__deprecation_text__(:sprite)
    return self[:sprite] if has_key?(:sprite)
    self[:primitive_marker] = :sprite
    self
  end
end
