module KEX
  # stand-in for the cell layout: it keeps what it was made with
  class Layout
    attr_accessor :w, :h, :ratio_w, :ratio_h, :orientation

    def initialize w, h, ratio_w, ratio_h, orientation
      @w = w
      @h = h
      @ratio_w = ratio_w
      @ratio_h = ratio_h
      @orientation = orientation
    end

    # stand-in: nothing is memoized yet
    def reset
      nil
    end

    def serialize
      { w: @w, h: @h, ratio_w: @ratio_w, ratio_h: @ratio_h, orientation: @orientation }
    end
  end
end
