# String helpers, word wrap included.
class String
  # The lines of text, each ending in "\n"; lines not shorter than width
  # are word-wrapped (a word longer than width stays whole on its own line).
  def self.wrapped_lines text, width
    text.to_s.lines.flat_map do |raw|
      line = raw.rstrip
      if line.length < width
        [line + "\n"]
      else
        words = line.split(" ")
        wrapped_lines_recur words[0], words[1..-1] || [], width, []
      end
    end
  end

  # Joins words while they fit into width. Walks the words in a loop (a
  # long text would otherwise nest one call per word).
  def self.wrapped_lines_recur word, rest, width, lines
    index = 0
    loop do
      return lines if word.nil?
      following = rest[index]
      if following.nil?
        lines << word + "\n"
        return lines
      end
      joined = word + " " + following
      if joined.length > width
        lines << word + "\n"
        word = following
      else
        word = joined
      end
      index += 1
    end
  end

  def wrapped_lines width
    String.wrapped_lines self, width
  end

  def wrap width
    wrapped_lines(width).join.rstrip
  end

  def multiline?
    include? "\n"
  end

  def indent_lines count, pad = " "
    prefix = pad * count
    result = ""
    lines.each_with_index do |line, index|
      result << prefix if index > 0
      result << line
    end
    result
  end

  def quote
    "\"" + self + "\""
  end

  def trim
    strip
  end

  def trim!
    strip!
  end

  def ltrim
    lstrip
  end

  def ltrim!
    lstrip!
  end

  def rtrim
    rstrip
  end

  def rtrim!
    rstrip!
  end

  def char_byte
    return nil if empty?
    self[0].bytes[0]
  end

  def insert_character_at index, char
    (self[0, index] || "") + char.to_s + (self[index..-1] || "")
  end

  def excluding_character_at index
    (self[0, index] || "") + (self[(index + 1)..-1] || "")
  end

  def excluding_last_character
    return "" if length <= 1
    self[0..-2]
  end

  def end_with_bang?
    self[-1] == "!"
  end

  def without_ending_bang
    end_with_bang? ? self[0..-2] : self
  end

  def serialize
    self
  end
end
