-- Benchmark scene: N sprites that never change, made once at load; updates
-- do nothing and every frame draws them all.
-- N comes from the command line: love <this dir> --n 5000
-- Same positions as the Tarnwick scene, drawn at 720 - y - h because y grows
-- upwards there.
local loop = require("bench_loop")

local SIZE = 32
local MAX_X = 1280 - SIZE
local MAX_Y = 720 - SIZE

local image
local sprites = {}

loop.install({
  load = function(n)
    image = love.graphics.newImage("sprites/bench.png")
    for i = 0, n - 1 do
      sprites[i + 1] = { x = (i * 7919) % MAX_X, y = (i * 104729) % MAX_Y, w = SIZE, h = SIZE,
                         path = "sprites/bench.png" }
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
