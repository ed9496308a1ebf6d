# Saves a state of about 300 KB over the existing game_state.txt once and
# quits; the test decides whether the file system lets the write through.

def tick args
  return if $done
  $done = true
  state = KEX::OpenEntity.new
  state.marker = "new"
  state.blob = "x" * 300_000
  begin
    text = $kex.serialize_state "game_state.txt", state
    puts "saved #{text.length}"
  rescue => e
    puts "save failed: #{e.message}"
  end
  $kex.request_quit
end
