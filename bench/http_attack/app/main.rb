# The game of bench/http_attack.py. It serves on the port of the cvar
# test.port and notes the wall-clock time of every tick it gets, so that the
# bench sees the spacing of the game's ticks from outside the engine's own
# meters. At boot it writes test.log_bytes bytes of lines into the engine
# log, for the bench's downloads of /tarn/log/. It answers:
#   GET /ticks?from=N  the times of its ticks from the N-th on, one a line
#                      (seconds since the epoch), after the line "N"
#   GET /big           2,000,000 bytes of text lines
#   GET /sized/N       N bytes (N at most 64 MiB), the same String each time
#   POST anything      "got N bytes"
#   /tarn/...          nothing: the development routes answer
#   anything else      "ok"

misc = $kex.ffi_misc
misc.cvar_register "test.port", "the port to listen on", "int", "0"
misc.cvar_register "test.log_bytes", "bytes of lines to write into the engine log at boot", "int", "0"

$tick_times = []
BIG = ("x" * 99 + "\n") * 20_000

def answer r
  path = r.uri.split("?")[0] || ""
  if path == "/ticks"
    from = (r.uri.split("from=")[1] || "0").to_i
    from = 0 if from < 0
    times = $tick_times[from..-1] || []
    r.respond 200, "#{from}\n" + times.map { |t| "%.6f" % t }.join("\n"), { "Content-Type" => "text/plain" }
  elsif path.start_with?("/tarn/")
    nil
  elsif path == "/big"
    r.respond 200, BIG, { "Content-Type" => "text/plain" }
  elsif path.start_with?("/sized/")
    n = path.split("/")[2].to_i.clamp(0, 64 * 1024 * 1024)
    $sized = "s" * n unless $sized && $sized.length == n
    r.respond 200, $sized, { "Content-Type" => "application/octet-stream" }
  elsif r.method == "POST"
    r.respond 200, "got #{r.raw_body.length} bytes", { "Content-Type" => "text/plain" }
  else
    r.respond 200, "ok", { "Content-Type" => "text/plain" }
  end
end

def boot args
  $kex.start_server! port: $kex.ffi_misc.cvar_get("test.port")
  line = "padding for the downloads of the log " + "x" * 60
  # Each line takes its text and about 17 bytes of level, time and subsystem.
  ($kex.ffi_misc.cvar_get("test.log_bytes") / (line.length + 16) + 1).times { $kex.log_info line }
end

def tick args
  $tick_times << Time.now.to_f
  args.inputs.http_requests.each { |r| answer r }
end
