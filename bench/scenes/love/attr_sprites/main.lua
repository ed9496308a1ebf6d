-- Benchmark scene: the moving sprites as objects of a class (a metatable
-- with a move method), moved every update and each drawn every frame.
-- N comes from the command line: love <this dir> --n 5000
-- Same start state and rules as the Tarnwick scene; drawn at 720 - y - h
-- because y grows upwards there.
local loop = require("bench_loop")

local SIZE = 32
local MAX_X = 1280 - SIZE
local MAX_Y = 720 - SIZE

local BenchSprite = {}
BenchSprite.__index = BenchSprite

function BenchSprite.new(i)
  return setmetatable({
    x = (i * 7919) % MAX_X, y = (i * 104729) % MAX_Y,
    dx = (i % 5 + 1) * (i % 2 == 0 and 1 or -1), dy = (i % 3 + 1) * (math.floor(i / 2) % 2 == 0 and 1 or -1),
    w = SIZE, h = SIZE, path = "sprites/bench.png",
  }, BenchSprite)
end

function BenchSprite:move()
  local x = self.x + self.dx
  local y = self.y + self.dy
  if x < 0 or x > MAX_X then self.dx = -self.dx end
  if y < 0 or y > MAX_Y then self.dy = -self.dy end
  self.x = x
  self.y = y
end

local image
local sprites = {}

loop.install({
  load = function(n)
    image = love.graphics.newImage("sprites/bench.png")
    for i = 0, n - 1 do
      sprites[i + 1] = BenchSprite.new(i)
    end
  end,

  update = function()
    for i = 1, #sprites do
      sprites[i]:move()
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
