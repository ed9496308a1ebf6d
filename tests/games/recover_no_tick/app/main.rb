# The game's tick misspelt: nothing would ever run.

def tik args
  args.outputs.labels << { x: 640, y: 360, text: "never" }
end
