# Starts the embedded server on the port the test chose (cvar test.port)
# and answers each request by its path; the tests talk to it with curl and
# raw sockets. "/hold" is never answered; "/late" is answered when
# "/release" comes. "/freeze" stops the engine in the next tick (nothing
# is polled or answered) until the file "thaw.txt" is in the game's
# folder; "frozen.txt" says it is stopped. "/seen" lists the uri of every
# request the game was given. "/sized/N" is answered with N bytes.

misc = $kex.ffi_misc
misc.cvar_register "test.port", "the port to listen on", "int", "0"
misc.cvar_register "test.slow_hand_off", "1: each request takes 2 ms to hand to the runtime", "int", "0"
misc.cvar_register "test.slow_routing", "1: the router takes 3 ms for each request after the game's tick", "int", "0"

# Longer than the whole of a 1 ms budget: one request a tick goes to the
# game, the others wait for the next.
module SlowHandOff
  def new_http_request *args
    began = Time.now
    until Time.now - began >= 0.002
    end
    super
  end
end
KEX::Runtime.prepend SlowHandOff if misc.cvar_get("test.slow_hand_off") == 1

# Routing that takes 3 ms a request: with the budget of 4 ms, one request a
# tick goes to the game (the router then sees the requests the game
# answered: it answers none of them again).
module SlowRouting
  def tick args
    began = Time.now
    until Time.now - began >= 0.003 * args.inputs.http_requests.length
    end
    super
  end
end
$slow_routing = misc.cvar_get("test.slow_routing") == 1
KEX::Api.prepend SlowRouting if $slow_routing

BIG_BODY = "0123456789abcdef" * 65536

def echo_text r
  lines = ["method=#{r.method}", "uri=#{r.uri}", "address=#{r.address}", "body_length=#{r.raw_body.length}",
           "tick=#{Kernel.global_tick_count}"]
  r.headers.each { |key, value| lines << "header=#{key}=#{value}" }
  lines.join("\n") + "\n\n" + r.raw_body
end

def answer r
  misc = $kex.ffi_misc
  path = r.uri.split("?")[0] || ""
  ($seen ||= []) << r.uri unless path == "/seen"
  if path == "/seen"
    r.respond 200, $seen.join("\n")
  elsif path == "/hold"
    # Listed each tick until answered: said once.
    $held ||= {}
    puts "holding #{r.uri}" unless $held[r.id]
    $held[r.id] = true
  elsif path.start_with?("/status/")
    r.respond path.split("/")[2].to_i, "status"
  elsif path == "/types"
    r.respond 200, "typed", { "content-type" => "text/plain", "Content-Length" => "999", "connection" => "keep-alive" }
  elsif path == "/twice"
    handle = r.instance_variable_get(:@reqcptr)
    first = misc.http_respond(handle, 200, "first", nil)
    second = misc.http_respond(handle, 500, "second", nil)
    r.respond 200, "never sent"
    puts "twice: #{first.inspect} #{second.inspect}"
  elsif path == "/wrongcptr"
    result = misc.http_respond(FFI::CPtr.new, 500, "no", nil)
    not_a_handle = misc.http_respond(:not_a_cptr, 500, "no", nil)
    r.respond 200, "wrong handle: #{result.inspect} #{not_a_handle.inspect}"
  elsif path == "/crlf"
    begin
      r.respond 200, "x", { "X-A" => "1\r\nX-Injected: 2" }
    rescue ArgumentError => e
      r.respond 200, "refused #{e.class}"
    end
  elsif path == "/big"
    r.respond 200, BIG_BODY
  elsif path.start_with?("/sized/")
    r.respond 200, "s" * path.split("/")[2].to_i.clamp(0, 64 * 1024 * 1024)
  elsif path.start_with?("/local") || path.start_with?("/anylocal")
    r.respond 200, "local ok"
  elsif path == "/tick"
    r.respond 200, Kernel.global_tick_count.to_s
  elsif path == "/late"
    ($late ||= []) << r
    puts "holding #{r.uri}"
  elsif path == "/release"
    ($late || []).each { |held| held.respond 200, "late answer to #{held.uri}" }
    $late = []
    r.respond 200, "released"
  elsif path == "/freeze"
    $freeze_at = Kernel.global_tick_count + 1
    r.respond 200, "freezing"
  elsif path == "/quit"
    r.respond 200, "bye"
    $kex.request_quit
  else
    r.respond 200, echo_text(r), { "Content-Type" => "application/octet-stream" }
  end
end

def tick args
  unless $started
    $started = true
    misc = $kex.ffi_misc
    misc.httpserver_local_only "POST", "/local/"
    misc.httpserver_local_only "GET", "/getlocal/"
    misc.httpserver_local_only nil, "/anylocal"
    misc.httpserver_init misc.cvar_get("test.port")
  end
  if $freeze_at && Kernel.global_tick_count >= $freeze_at
    $freeze_at = nil
    files = $kex.ffi_file
    $kex.write_file "frozen.txt", "frozen"
    until files.path_exists("thaw.txt")
    end
    $kex.delete_file "frozen.txt"
    $kex.delete_file "thaw.txt"
  end
  args.inputs.http_requests.each { |r| answer r }
  # Answered here, or held: the development routes never see them.
  args.inputs.http_requests.clear unless $slow_routing
end
