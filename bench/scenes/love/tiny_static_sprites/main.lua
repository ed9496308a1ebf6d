-- Benchmark scene: N tiny (2x2) sprites that never change, made once at
-- load; updates do nothing and every frame draws them all. Almost no pixels
-- to fill: what is left is each engine's own cost per sprite drawn.
-- N comes from the command line: love <this dir> --n 50000
-- Same positions as the Tarnwick scene, drawn at 720 - y - h because y grows
-- upwards there.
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
      sprites[i + 1] = { x = (i * 7919) % MAX_X, y = (i * 104729) % MAX_Y, w = SIZE, h = SIZE,
                         path = "sprites/tiny.png" }
    end
  end,

  update = function()
  end,

  draw = function()
    love.graphics.setColor(1, 1, 1, 1)
    for i = 1, #sprites do
      local s = sprites[i]
      love.graphics.draw(image, s.x, 720 - s.y - s.h)
    end
  end,
})
