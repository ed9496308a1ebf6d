class Numeric
  # stand-in for the Numeric extension zmod?
  def zmod? n
    (self % n) == 0
  end

  # stand-in for the Numeric extension idiv
  def idiv n
    (self / n.to_f).to_i
  end
end
