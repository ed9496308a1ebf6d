# Outgoing HTTP requests against the servers the test started on
# 127.0.0.1 (their addresses arrive as cvars): every request of the table
# starts on the first tick, each is checked once it completes, and the
# tally is printed when none is left. With test.mode "nocurl" the engine
# runs without a loadable libcurl.

require "app/table.rb"

misc = $kex.ffi_misc
misc.cvar_register "test.mode", "which table to run", "string", "all"
misc.cvar_register "test.base", "the echo server", "string", ""
misc.cvar_register "test.stall", "a server that accepts and never answers", "string", ""
misc.cvar_register "test.closed", "a port nothing listens on", "string", ""
misc.cvar_register "test.tls", "an HTTPS server with a self-signed certificate", "string", ""
misc.cvar_register "test.unanswered", "a port whose connects get no answer", "string", ""

$pending = []

# A request to watch: the block checks its progress Hash once :complete is
# true (a nil Hash is checked at once).
def watch name, req, limit: 1800, &check
  $pending << { name: name, req: req, check: check, started: Kernel.tick_count, limit: limit }
end

def base
  $kex.ffi_misc.cvar_get "test.base"
end

# The bytes the echo server's /large routes send, from offset start.
def pattern n, start = 0
  (start...start + n).map { |i| (i % 251).chr }.join
end

# A callbacks object of the game's own, for the native call paths the
# runtime's object never takes.
class RaisingCallbacks < KEX::Runtime::HTTPCallbacks
  def http_response_data data
    super
    raise "a failing data callback"
  end
end

class ChainingCallbacks < KEX::Runtime::HTTPCallbacks
  # Starts a second request from inside a header callback, while libcurl
  # runs its transfers.
  def http_response_header name, value
    $chained ||= $kex.http_get("#{base}/echo?chained=1")
    super
  end
end

# The failure reason (libcurl's words) names this.
def error_says? r, text
  r[:error].is_a?(String) && r[:error].downcase.include?(text)
end

def own_callbacks klass, url
  callbacks = klass.new
  callbacks.ready $kex.ffi_misc.http_get(callbacks, url, nil)
end

def start_all
  kex = $kex
  watch "GET with headers", kex.http_get("#{base}/echo", ["X-Test: one"]) do |r|
    d = r[:response_data]
    check "GET code", 200, r[:http_response_code]
    check "GET sends the extra header", true, d.include?("X-Test: one\n")
    check "GET default type", true, d.include?("Content-Type: application/octet-stream\n")
    check "GET user agent", true, d.include?("User-Agent: Tarnwick-tarnwick-tests-httpclient/1.0 (Linux)\n")
    check "GET response header", "yes", r[:response_headers]["X-Reply"]
    check "GET status line as a key", "", r[:response_headers]["HTTP/1.0 200 OK"]
    check "GET counters", true, r[:response_read] == d.length && r[:response_total] == d.length
    check "GET cancel stays false", false, r[:cancel]
    check "GET: no :error", false, r.has_key?(:error)
  end
  watch "form POST", kex.http_post("#{base}/echo", { "a" => 1, :b => "two" }) do |r|
    d = r[:response_data]
    check "form POST code", 200, r[:http_response_code]
    check "form POST multipart type", true, d.include?("Content-Type: multipart/form-data; boundary=")
    check "form POST fields", true, d.include?("name=\"a\"\r\n\r\n1\r\n") && d.include?("name=\"b\"\r\n\r\ntwo\r\n")
    check "form POST no Expect wait", false, d.include?("Expect:")
  end
  watch "form POST own type", kex.http_post("#{base}/echo", { "a" => "1" }, ["Content-Type: text/plain"]) do |r|
    d = r[:response_data]
    check "form POST own type sent", true, d.include?("Content-Type: text/plain")
    check "form POST own type only", 1, d.split("Content-Type:").length - 1
  end
  watch "form POST without fields", kex.http_post("#{base}/echo", nil) do |r|
    check "empty form POST", true, r[:response_data].start_with?("POST /echo\n")
  end
  $binary = "a\0b\0\0c" + pattern(3000)
  watch "body POST", kex.http_post_body("#{base}/echo", $binary, ["Content-Type: application/x-bin"]) do |r|
    d = r[:response_data]
    check "body POST code", 200, r[:http_response_code]
    check "body POST every byte", true, d.end_with?("\n\n" + $binary)
    check "body POST length", true, d.include?("Content-Length: #{$binary.length}\n")
    check "body POST written", $binary.length, r[:request_written]
  end
  watch "PUT", kex.http_put("#{base}/echo", "data/upload.bin", ["X-Put: yes"]) do |r|
    d = r[:response_data]
    check "PUT code", 200, r[:http_response_code]
    check "PUT method", true, d.start_with?("PUT /echo\n")
    check "PUT header", true, d.include?("X-Put: yes\n")
    check "PUT file bytes", true, d.end_with?("\n\nupload\0with\0NULs\n")
  end
  watch "PUT of a missing file", kex.http_put("#{base}/echo", "data/missing.bin") do |r|
    check "PUT of a missing file gives nil", nil, r
  end
  watch "HEAD", kex.http_head("#{base}/echo") do |r|
    check "HEAD code", 200, r[:http_response_code]
    check "HEAD no body", "", r[:response_data]
    check "HEAD length header", true, r[:response_headers]["Content-Length"].to_i > 0
  end
  watch "redirect", kex.http_get("#{base}/redirect") do |r|
    check "redirect final code", 200, r[:http_response_code]
    check "redirect first status line", "", r[:response_headers]["HTTP/1.0 302 Found"]
    check "redirect first response's header", "1", r[:response_headers]["X-Hop"]
    check "redirect final body", true, r[:response_data].start_with?("GET /echo?from=redirect\n")
  end
  watch "20 redirects", kex.http_get("#{base}/hops/20") do |r|
    check "20 redirects are followed", [200, "done"], [r[:http_response_code], r[:response_data]]
  end
  watch "21 redirects", kex.http_get("#{base}/hops/21") do |r|
    check "21 redirects fail", -1, r[:http_response_code]
    check "21 redirects: why", true, error_says?(r, "redirects")
  end
  watch "redirect to file:", kex.http_get("#{base}/to_file") do |r|
    check "redirect to file: fails", -1, r[:http_response_code]
    check "redirect to file: reads nothing", "", r[:response_data]
  end
  watch "file: URL", kex.http_get("file:///etc/hostname") do |r|
    check "file: URL fails", [-1, ""], [r[:http_response_code], r[:response_data]]
    check "file: URL: why", true, error_says?(r, "file")
  end
  watch "large body", kex.http_get("#{base}/large/3000000"), limit: 3600 do |r|
    d = r[:response_data]
    check "large body code", 200, r[:http_response_code]
    check "large body length", 3000000, d.length
    check "large body bytes", true, d[0, 600] == pattern(600) && d[2999000, 1000] == pattern(1000, 2999000)
  end
  watch "over the cap", kex.http_get("#{base}/large/5000000") do |r|
    check "over the cap fails", -1, r[:http_response_code]
    check "over the cap reads nothing", "", r[:response_data]
    check "over the cap: why", true, error_says?(r, "size")
  end
  watch "over the cap, no length", kex.http_get("#{base}/large_nolength/5000000") do |r|
    check "over the cap without a length fails", -1, r[:http_response_code]
    check "over the cap keeps at most the cap", true, r[:response_data].length <= 4000000
    check "over the cap without a length: why", "The response is larger than http.max_response_bytes allows",
          r[:error]
  end
  watch "closed port", kex.http_get($kex.ffi_misc.cvar_get("test.closed")) do |r|
    check "closed port", [true, -1, ""], [r[:complete], r[:http_response_code], r[:response_data]]
    check "closed port: why", true, error_says?(r, "127.0.0.1") && error_says?(r, "port")
  end
  watch "self-signed TLS", kex.http_get($kex.ffi_misc.cvar_get("test.tls")) do |r|
    check "self-signed certificate refused", -1, r[:http_response_code]
    check "self-signed certificate: why", true, error_says?(r, "certificate")
  end
  watch "unknown host", kex.http_get("http://nonexistent.invalid/") do |r|
    check "unknown host", [-1, ""], [r[:http_response_code], r[:response_data]]
    check "unknown host: why", true, error_says?(r, "nonexistent.invalid")
  end
  watch "connect timeout", kex.http_get($kex.ffi_misc.cvar_get("test.unanswered")) do |r|
    check "a connect that gets no answer times out", -1, r[:http_response_code]
    check "connect timeout: why", true, error_says?(r, "time")
  end
  watch "stalled, timed out", kex.http_get($kex.ffi_misc.cvar_get("test.stall")) do |r|
    check "stalled transfer times out", -1, r[:http_response_code]
    check "stalled transfer: why", true, error_says?(r, "too slow")
  end
  $cancelled = kex.http_get($kex.ffi_misc.cvar_get("test.stall"))
  watch "secrets", kex.http_get(base.sub("http://", "http://user:hunter2@") + "/echo",
                                ["Authorization: Bearer topsecret", "Cookie: flavour=choc"]) do |r|
    check "secrets still sent", true, r[:response_data].include?("Authorization: Bearer topsecret\n")
    check "secret response header kept for the game", "session=cookiesecret", r[:response_headers]["Set-Cookie"]
  end
  watch "raising callback", own_callbacks(RaisingCallbacks, "#{base}/echo") do |r|
    check "a raising callback lets the transfer finish", 200, r[:http_response_code]
  end
  watch "chained start", own_callbacks(ChainingCallbacks, "#{base}/echo") do |r|
    check "a request started inside a callback", true, !$chained.nil?
  end

  check "nil URL gives nil", nil, kex.http_get(nil)
  check "header with a line break", [ArgumentError, "header line 0 holds a line break"],
        raised { kex.http_get("#{base}/echo", ["X-A: 1\r\nX-Injected: 2"]) }
  check "header with a NUL", ArgumentError, (raised { kex.http_get("#{base}/echo", ["X-A: \0"]) } || [])[0]
  check "header not a String", TypeError, (raised { kex.http_get("#{base}/echo", [42]) } || [])[0]
  check "URL with a NUL", ArgumentError, (raised { kex.http_get("http://a\0b/") } || [])[0]
  check "URL not a String", TypeError, (raised { kex.http_get(42) } || [])[0]
end

def tick_cancel t
  return unless $cancelled
  if $cancel_at.nil? && t >= $started_at + 20
    check "stalled request still running", false, $cancelled[:complete]
    $cancelled[:cancel] = true
    $cancel_at = t
  elsif $cancel_at && $cancelled[:complete]
    check "cancel ends a stalled transfer", [-1, ""], [$cancelled[:http_response_code], $cancelled[:response_data]]
    check "cancel: why", "Cancelled: the request's :cancel was set", $cancelled[:error]
    check "cancel takes effect in the tick it is set", 1, t - $cancel_at
    $cancelled = nil
  end
end

def tick_nocurl
  return if $reported
  $reported = true
  first = $kex.http_get("http://127.0.0.1:1/")
  second = $kex.http_get("http://127.0.0.1:1/")
  check "no libcurl: nil", [nil, nil], [first, second]
  report_results
end

def tick args
  t = Kernel.tick_count
  return tick_nocurl if $kex.ffi_misc.cvar_get("test.mode") == "nocurl"
  unless $started_at
    $started_at = t
    start_all
  end
  tick_cancel t
  $pending.dup.each do |p|
    r = p[:req]
    if r.nil? || r[:complete]
      p[:check].call r
      $pending.delete p
    elsif t - p[:started] > p[:limit]
      check "#{p[:name]} completes", true, false
      $pending.delete p
    end
  end
  if $chained && $chained[:complete] && !$chained_checked
    $chained_checked = true
    check "the chained request completes", 200, $chained[:http_response_code]
  end
  return if $reported || !$pending.empty? || $cancelled || ($chained && !$chained_checked)
  $reported = true
  report_results
end
