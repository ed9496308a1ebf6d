# Numeric methods that were removed; each raises a note on how to convert
# the calling code.
module NumericDeprecated
  def perc_to_zero start_time = nil, duration = nil
    raise "* ERROR:\n" \
          "Numeric#perc_to_zero has been deprecated.\n" \
          "You'll want to convert your code:\n" \
          "\n" \
          "From:\n" \
          "\n" \
          "state.tick_count.perc_to_zero(start_time, duration)\n" \
          "\n" \
          "To:\n" \
          "\n" \
          "start_time.ease(duration, :flip)\n" \
          "\n" \
          "For more usages, checkout the the easing sample app\n" \
          "located at samples/13_easing_functions.\n" \
          "\n"
  end

  def perc_to_one start_time = nil, duration = nil
    raise "* ERROR:\n" \
          "Numeric#perc_to_one has been deprecated.\n" \
          "You'll want to convert your code:\n" \
          "\n" \
          "From:\n" \
          "\n" \
          "state.tick_count.perc_to_one(start_time, duration)\n" \
          "\n" \
          "To:\n" \
          "\n" \
          "start_time.ease(duration)\n" \
          "\n" \
          "For more usages, checkout the the easing sample app\n" \
          "located at samples/13_easing_functions.\n" \
          "\n"
  end

  def pos?
    raise "* ERROR:\n" \
          "Numeric#pos? has been deprecated.\n" \
          "You'll want to convert your code:\n" \
          "\n" \
          "From:\n" \
          "\n" \
          "1.pos?\n" \
          "\n" \
          "To:\n" \
          "\n" \
          "1.positive?\n" \
          "\n"
  end

  def neg?
    raise "* ERROR:\n" \
          "Numeric#neg? has been deprecated.\n" \
          "You'll want to convert your code:\n" \
          "\n" \
          "From:\n" \
          "\n" \
          "1.neg?\n" \
          "\n" \
          "To:\n" \
          "\n" \
          "1.negative?\n" \
          "\n"
  end
end
