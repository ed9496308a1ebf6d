-- Benchmark scene: N tiny (2x2) sprite tables moved in Lua every update,
-- bouncing off the edges of the 1280x720 canvas, each drawn every frame.
-- Almost no pixels to fill: what is left is each engine's own cost per
-- sprite.
-- N comes from the command line: love <this dir> --n 50000
-- Start positions, speeds and bounce rules are those of the Tarnwick scene;
-- y grows upwards there, so sprites are drawn at 720 - y - h here.
local loop = require("bench_loop")

local SIZE = 2
local MAX_X = 1280 - SIZE
local MAX_Y = 720 - SIZE

local image
local sprites = {}

loop.install({
  load = function(n)
    image = love.graphics.newImage("sprites/tiny.png")
    for i = 0, n - 1 do
      sprites[i + 1] = {
        x = (i * 7919) % MAX_X, y = (i * 104729) % MAX_Y,
        dx = (i % 5 + 1) * (i % 2 == 0 and 1 or -1), dy = (i % 3 + 1) * (math.floor(i / 2) % 2 == 0 and 1 or -1),
        w = SIZE, h = SIZE, path = "sprites/tiny.png",
      }
    end
  end,

  update = function()
    for i = 1, #sprites do
      local s = sprites[i]
      local x = s.x + s.dx
      local y = s.y + s.dy
      if x < 0 or x > MAX_X then s.dx = -s.dx end
      if y < 0 or y > MAX_Y then s.dy = -s.dy end
      s.x = x
      s.y = y
    end
  end,

  draw = function()
    love.graphics.setColor(1, 1, 1, 1)
    for i = 1, #sprites do
      local s = sprites[i]
      love.graphics.draw(image, s.x, 720 - s.y - s.h)
    end
  end,
})
