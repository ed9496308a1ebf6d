-- Same window as Tarnwick's: 1280x720, no vsync (throughput is measured).
-- Every module keeps LÖVE's default; the runner gives both engines
-- openal-soft's null backend.
function love.conf(t)
  t.identity = "tarnwick-bench"
  t.window.title = "Tarnwick benchmark (LOVE)"
  t.window.width = 1280
  t.window.height = 720
  t.window.vsync = 0
  t.window.resizable = false
  t.window.highdpi = false
end
