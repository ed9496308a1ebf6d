# Text and sprite measuring from the simulation thread, as a table.

require "app/table.rb"

def run_cases
  misc = $kex.ffi_misc
  av = misc.calcstringbox("AV", 0.0, "font.ttf")
  a = misc.calcstringbox("A", 0.0, "font.ttf")
  v = misc.calcstringbox("V", 0.0, "font.ttf")
  check "results are Float pairs", [Float, Float], av.map(&:class)
  # At 62 pixels the pair's kerning is far larger than the truncation of
  # each measured width.
  av62 = misc.calcstringbox("AV", 20.0, "font.ttf")[0]
  a62 = misc.calcstringbox("A", 20.0, "font.ttf")[0]
  v62 = misc.calcstringbox("V", 20.0, "font.ttf")[0]
  check "kerning pulls AV together", true, av62 < a62 + v62 - 1
  check "one line high", a[1], av[1]
  check "empty text has no width", 0.0, misc.calcstringbox("", 0.0, "font.ttf")[0]
  big = misc.calcstringbox("A", 11.0, "font.ttf")
  check "size step 11 is twice as wide", true, (big[0] - 2 * a[0]).abs <= 2
  check "a missing font measures as the default", av, misc.calcstringbox("AV", 0.0, "fonts/missing.ttf")
  check "nil font is the default", av, misc.calcstringbox("AV", 0.0, nil)
  check "missing sprite has the fallback size", [256, 256], misc.calcspritebox("sprites/missing.png")
  check "real sprite size", [3, 2], misc.calcspritebox("sprites/three_by_two.png")
end

def tick args
  run_table_once { run_cases }
end
