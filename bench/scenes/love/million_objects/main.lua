-- Benchmark scene: a game that holds N small tables (a million by default)
-- and every update changes 1,000 of them, drawing 100 sprites a frame.
-- Measures what holding a large heap costs each update (updates/s).
-- N comes from the command line: love <this dir> --n 1000000
local loop = require("bench_loop")

local image
local objects = {}
local tick = 0

loop.install({
  load = function(n)
    image = love.graphics.newImage("sprites/bench.png")
    for i = 0, n - 1 do
      objects[i + 1] = { id = i, hp = 100 }
    end
  end,

  update = function()
    local n = #objects
    local start = (tick * 1000) % n
    for i = 0, 999 do
      local o = objects[(start + i) % n + 1]
      o.hp = o.hp == 100 and 99 or 100
    end
    tick = tick + 1
  end,

  draw = function()
    love.graphics.setColor(1, 1, 1, 1)
    for i = 0, 99 do
      love.graphics.draw(image, (i * 12) % 1248, 720 - (i * 7) % 688 - 32)
    end
  end,
})
