# The game of bench/http_attack.py. It serves on the port of the cvar
# test.port and notes the wall-clock time of every tick it gets, so that the
# bench sees the spacing of the game's ticks from outside the engine's own
# meters. It answers:
#   GET /ticks?from=N  the times of its ticks from the N-th on, one a line
#                      (seconds since the epoch), after the line "N"
#   POST anything      "got N bytes"
#   anything else      "ok"

misc = $kex.ffi_misc
misc.cvar_register "test.port", "the port to listen on", "int", "0"

$tick_times = []

def answer r
  path = r.uri.split("?")[0] || ""
  if path == "/ticks"
    from = (r.uri.split("from=")[1] || "0").to_i
    from = 0 if from < 0
    times = $tick_times[from..-1] || []
    r.respond 200, "#{from}\n" + times.map { |t| "%.6f" % t }.join("\n"), { "Content-Type" => "text/plain" }
  elsif r.method == "POST"
    r.respond 200, "got #{r.raw_body.length} bytes", { "Content-Type" => "text/plain" }
  else
    r.respond 200, "ok", { "Content-Type" => "text/plain" }
  end
end

def boot args
  $kex.start_server! port: $kex.ffi_misc.cvar_get("test.port")
end

def tick args
  $tick_times << Time.now.to_f
  args.inputs.http_requests.each { |r| answer r }
end
