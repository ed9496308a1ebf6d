-- The benchmark's main loop for LÖVE 11.4, shared by every scene (the runner
-- copies this file beside each scene's main.lua).
--
-- Fixed timestep like Tarnwick's simulation: updates are meant to run 60
-- times a second, each advancing the scene by one step; every pass of the
-- loop draws and presents one frame. When updates fall behind, at most
-- MAX_CATCH_UP of them run before a frame and the rest of the backlog is
-- dropped, so drawing never starves.
--
-- Once a second the loop writes "Bench rate: frames F, fresh frames N,
-- updates U, seconds S" to standard output: frames presented, those of them
-- that followed at least one update (a frame showing something new), and
-- updates run in that window. After the first present it writes "Bench
-- first frame", and at start "Bench renderer: " with the renderer's name,
-- version, vendor and device.
local M = {}

local STEP = 1 / 60
local MAX_CATCH_UP = 5

-- N from the game arguments: love <scene dir> --n 5000
function M.scene_n(args)
  for i = 1, #args do
    if args[i] == "--n" and args[i + 1] then
      local n = tonumber(args[i + 1])
      if n and n > 0 then
        return math.floor(n)
      end
    end
  end
  return 1000
end

-- scene: { load = function(n), update = function(), draw = function() }
function M.install(scene)
  function love.run()
    local name, version, vendor, device = love.graphics.getRendererInfo()
    io.write(string.format("Bench renderer: %s %s (%s, %s)\n", name, version, vendor, device))
    scene.load(M.scene_n(love.arg.parseGameArguments(arg)))
    love.timer.step()
    local backlog = 0
    local frames, fresh, updates = 0, 0, 0
    local first = true
    local window_start = love.timer.getTime()
    return function()
      love.event.pump()
      for name, a, b, c, d, e, f in love.event.poll() do
        if name == "quit" then
          return a or 0
        end
        love.handlers[name](a, b, c, d, e, f)
      end

      backlog = backlog + love.timer.step()
      local ran = 0
      while backlog >= STEP do
        scene.update()
        updates = updates + 1
        backlog = backlog - STEP
        ran = ran + 1
        if ran == MAX_CATCH_UP then
          backlog = 0
        end
      end

      love.graphics.origin()
      love.graphics.clear(230 / 255, 230 / 255, 230 / 255, 1)
      scene.draw()
      love.graphics.present()
      frames = frames + 1
      if ran > 0 then
        fresh = fresh + 1
      end
      if first then
        io.write("Bench first frame\n")
        io.flush()
        first = false
      end

      local now = love.timer.getTime()
      if now - window_start >= 1 then
        io.write(string.format("Bench rate: frames %d, fresh frames %d, updates %d, seconds %.3f\n", frames,
                               fresh, updates, now - window_start))
        io.flush()
        frames, fresh, updates, window_start = 0, 0, 0, now
      end
    end
  end
end

return M
