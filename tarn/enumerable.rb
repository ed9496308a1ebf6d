module Enumerable
  # The total of the elements (or of the block's results for them),
  # starting from the Integer 0. Arrays are walked by index, reading the
  # length once; collections without positions (a Range, a Hash) are
  # walked with each, so a Hash's keys are never probed by number.
  def sum &block
    total = 0
    if is_a?(Array)
      n = length
      i = 0
      while i < n
        element = self[i]
        total += block ? block.call(element) : element
        i += 1
      end
    else
      each { |element| total += block ? block.call(element) : element }
    end
    total
  end
end
