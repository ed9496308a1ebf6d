-- Benchmark scene: N one-word labels at a small size, moved in Lua every
-- update by the rules of the moving sprites (a 16x16 box bouncing off the
-- 1280x720 edges), each printed every frame in black.
-- N comes from the command line: love <this dir> --n 50000
-- The font is Tarnwick's default font file (DejaVu Sans, copied in by the
-- runner as font.ttf). Tarnwick's size_enum -4 is 14 px from descent to
-- ascent; for DejaVu Sans that is a 12 px em, which is what LÖVE's size
-- means. Tarnwick's y grows upwards and anchors a label at its top, so a
-- label is printed at 720 - y here.
local loop = require("bench_loop")

local BOX = 16
local MAX_X = 1280 - BOX
local MAX_Y = 720 - BOX
local WORDS = { "ant", "bee", "cat", "dog", "elk", "fox", "gnu", "hen" }

local font
local labels = {}

loop.install({
  load = function(n)
    font = love.graphics.newFont("font.ttf", 12)
    for i = 0, n - 1 do
      labels[i + 1] = {
        x = (i * 7919) % MAX_X, y = (i * 104729) % MAX_Y,
        dx = (i % 5 + 1) * (i % 2 == 0 and 1 or -1), dy = (i % 3 + 1) * (math.floor(i / 2) % 2 == 0 and 1 or -1),
        text = WORDS[i % 8 + 1],
      }
    end
  end,

  update = function()
    for i = 1, #labels do
      local l = labels[i]
      local x = l.x + l.dx
      local y = l.y + l.dy
      if x < 0 or x > MAX_X then l.dx = -l.dx end
      if y < 0 or y > MAX_Y then l.dy = -l.dy end
      l.x = x
      l.y = y
    end
  end,

  draw = function()
    love.graphics.setFont(font)
    love.graphics.setColor(0, 0, 0, 1)
    for i = 1, #labels do
      local l = labels[i]
      love.graphics.print(l.text, l.x, 720 - l.y)
    end
  end,
})
