# Symbol helpers answer for the name's text.
class Symbol
  def include? x
    to_s.include? x.to_s
  end

  def end_with? x
    to_s.end_with? x.to_s
  end

  def start_with? x
    to_s.start_with? x.to_s
  end

  def end_with_bang?
    to_s.end_with_bang?
  end

  def without_ending_bang
    to_s.without_ending_bang.to_sym
  end

  # A String, not a Symbol: the result is usually no valid name.
  def gsub *args
    to_s.gsub(*args)
  end
end
