# The development API's router pieces, the server start, the request list
# and the remote hot-load client's parsing as a table run inside the
# engine, without a network. The server binding is replaced by a recorder,
# so the engine's own start at the end of a step is seen too. Cases that
# wait for engine steps run over several ticks.

require "app/table.rb"

def with_ivars object, values
  saved = {}
  values.each do |name, value|
    saved[name] = object.instance_variable_get(name)
    object.instance_variable_set(name, value)
  end
  yield
ensure
  saved.each { |name, value| object.instance_variable_set(name, value) }
end

FakeRequest = Struct.new(:method, :uri, :headers, :body)

# Records every start of the server instead of binding a port.
def record_server_starts
  misc = $kex.ffi_misc
  $server_starts = []
  class << misc
    def httpserver_init port
      $server_starts << port
      nil
    end
  end
end

def router_cases api
  candidate = api.match_candidate FakeRequest.new("GET", "/tarn/log", {}, nil)
  check "no extension, no final slash: one is added", ["/tarn/log/", nil, false], [candidate[:uri], candidate[:query_string],
                                                                                  candidate[:has_query_string]]
  candidate = api.match_candidate FakeRequest.new("GET", "/docs.html?section=2", {}, nil)
  check "a file keeps its uri, the query goes apart", ["/docs.html", "section=2", true, ".html", false],
        [candidate[:uri], candidate[:query_string], candidate[:has_query_string], candidate[:has_file_extension],
         candidate[:end_with_rb]]
  candidate = api.match_candidate FakeRequest.new("PoSt", "/tarn/eval/?", {}, nil)
  check "an empty query counts as a query", [:post, "/tarn/eval/", "", true, true],
        [candidate[:method], candidate[:uri], candidate[:query_string], candidate[:has_query_string],
         candidate[:has_trailing_slash]]
  candidate = api.match_candidate FakeRequest.new("GET", "/tarn/code/edit/?file=app/main.rb", {}, nil)
  check "a .rb in the query is not a .rb uri", [false, "/tarn/code/edit/"], [candidate[:end_with_rb], candidate[:uri]]
  check "unknown methods stay Strings", "brew", api.match_candidate(FakeRequest.new("BREW", "/", {}, nil))[:method]

  json = lambda { |headers| api.json?(FakeRequest.new("POST", "/", headers, nil)) }
  check "json: exact header", true, json.call("Content-Type" => "application/json")
  check "json: blanks around the value", true, json.call("Content-Type" => "  application/json \t")
  check "json: the header's name in any case", [true, true, true, true],
        ["Content-Type", "content-type", "CONTENT-TYPE", "cOnTeNt-tYpE"].map { |key| json.call(key => "application/json") }
  check "json: of two spellings, the later", [false, true],
        [json.call("Content-Type" => "application/json", "content-type" => "text/plain"),
         json.call("content-type" => "text/plain", "Content-Type" => "application/json")]
  header = lambda { |headers, name| KEX::Runtime::HTTPRequest.header_value headers, name }
  check "header_value: any case, nil when absent, nil for no Hash",
        ["localhost", "localhost", nil, nil, "x"],
        [header.call({ "host" => "localhost" }, "Host"), header.call({ "HOST" => "localhost" }, "host"),
         header.call({ "X-Host" => "localhost" }, "Host"), header.call(nil, "Host"),
         header.call({ "Sec-Fetch-Site" => "x" }, "sec-fetch-site")]
  check "json: the UTF-8 character set", [true, true, true],
        ["application/json; charset=utf-8", "application/json;charset=UTF-8", "application/json; charset=\"utf-8\""]
          .map { |type| json.call("Content-Type" => type) }
  check "json: other parameters or types are not JSON", [false, false, false, false, false],
        ["application/json; charset=latin-1", "application/json; x=1", "application/json;", "text/plain",
         "application/jsonp"].map { |type| json.call("Content-Type" => type) }
  check "json: no headers", false, json.call({})

  params = lambda { |uri| raised { $params = api.get_query_params(FakeRequest.new("GET", uri, {}, nil)) } || $params }
  check "query: pairs", { "file" => "app/main.rb", "x" => "1" }, params.call("/e/?file=app/main.rb&x=1")
  check "query: no query", {}, params.call("/e/")
  query_error = KEX::Api::QueryError
  check "query: a query error is an ArgumentError", true, query_error < ArgumentError
  check "query: a part without =", query_error, params.call("/e/?file")[0]
  check "query: two =", query_error, params.call("/e/?a=b=c")[0]
  check "query: an empty value", query_error, params.call("/e/?file=")[0]
  check "query: percent-decoded, a + stays", { "file" => "a b/c+d", "x y" => "%" },
        params.call("/e/?file=a%20b%2Fc+d&x%20y=%25")
  check "query: a decoded NUL stays for the path check", "app/\0evil.rb", params.call("/e/?file=app/%00evil.rb")["file"]
  check "query: a broken escape", [query_error] * 3,
        ["/e/?file=a%zz", "/e/?file=a%2", "/e/?file=%"].map { |uri| params.call(uri)[0] }
  check "links encode what decoding gives back", ["app/a%20b%25c%26.rb", "app/a b%c&.rb", "app/main.rb"],
        [api.percent_encode("app/a b%c&.rb"), api.percent_decode(api.percent_encode("app/a b%c&.rb")),
         api.percent_encode("app/main.rb")]

  routes = api.routes
  check "29 routes, the static files last", [29, :get_index, :get_cached_static_file],
        [routes.length, routes[0][:handler], routes[-1][:handler]]
  check "the edit route needs a query", { method: :get, uri: "/tarn/code/edit/", has_query_string: true },
        routes.find { |r| r[:handler] == :get_api_code_edit }[:match_criteria]
  check "the links are the navigation list", 7, api.links.split("<li>").length - 1
  matches = lambda do |method, uri|
    candidate = api.match_candidate FakeRequest.new(method, uri, {}, nil)
    routes.select { |r| api.matches?(r[:match_criteria], candidate) }.map { |r| r[:handler] }
  end
  check "HEAD takes the GET routes, no other",
        [[:get_api_log], [:get_api_log], [:get_src_backup], [:get_static_file], [:get_api_eval], [:post_api_eval], []],
        [matches.call("HEAD", "/tarn/log"), matches.call("head", "/tarn/log/"), matches.call("HEAD", "/tarn/x.rb"),
         matches.call("HEAD", "/docs.html?x=1"), matches.call("HEAD", "/tarn/eval/"),
         matches.call("POST", "/tarn/eval/"), matches.call("HEAD", "/tarn/reset/")]

  gate_cases api, routes
end

# Which requests each kind of route takes: [from this machine, same origin].
def gate_cases api, routes
  route = lambda { |handler, uri = nil| routes.find { |r| r[:handler] == handler && (uri.nil? || r[:match_criteria][:uri] == uri) } }
  request = lambda do |local, same_origin|
    r = KEX::Runtime::HTTPRequest.new($kex, "192.0.2.7", "GET", "/", {}, "", nil)
    r.instance_variable_set(:@from_this_machine, local)
    r.instance_variable_set(:@same_origin, same_origin)
    r
  end
  kinds = [[true, true], [true, false], [false, true], [false, false]]
  table = {
    "a page" => route.call(:get_index),
    "the log" => route.call(:get_api_log),
    "the list of sources" => route.call(:get_api_code),
    "the editor" => route.call(:get_api_code_edit),
    "the documentation" => route.call(:get_static_file, "/docs.html"),
    "eval" => route.call(:post_api_eval),
    "a log write" => route.call(:post_api_log),
    "autocompletion" => route.call(:post_api_autocomplete),
    "the boot time" => route.call(:get_static_file, "/tarn/boot/"),
    "the change list" => route.call(:get_api_changes),
    "a backup" => route.call(:get_src_backup)
  }
  # Routes that read files answer no page of another site either.
  expected = {
    "a page" => [nil, nil, :machine, :machine],
    "the log" => [nil, :origin, :machine, :machine],
    "the list of sources" => [nil, :origin, :machine, :machine],
    "the editor" => [nil, :origin, :machine, :machine],
    "the documentation" => [nil, :origin, :machine, :machine],
    "eval" => [nil, :origin, :machine, :machine],
    "a log write" => [nil, :origin, :machine, :machine],
    "autocompletion" => [nil, :origin, :machine, :machine],
    "the boot time" => [nil, :origin, nil, :origin],
    "the change list" => [nil, :origin, nil, :origin],
    "a backup" => [nil, :origin, nil, :origin]
  }
  texts = { machine: "This route answers only requests made on this machine.\n",
            origin: "This route does not answer requests from pages of other sites.\n" }
  table.each do |name, r|
    got = kinds.map { |local, origin| api.refusal_for(r, request.call(local, origin)) }
    check "gate: #{name}", expected[name].map { |e| e && texts[e] }, got
  end
  check "gate: a request that is no HTTPRequest is from elsewhere", texts[:machine],
        api.refusal_for(route.call(:get_index), FakeRequest.new("GET", "/", {}, nil))
  fetched = lambda do |headers|
    r = request.call(true, true)
    r.instance_variable_set(:@headers, headers)
    [api.refusal_for(table["the editor"], r), api.refusal_for(table["a page"], r)]
  end
  [[{ "Sec-Fetch-Site" => "cross-site" }, texts[:origin]], [{ "sec-fetch-site" => " Same-Site " }, texts[:origin]],
   [{ "Sec-Fetch-Site" => "same-origin" }, nil], [{ "SEC-FETCH-SITE" => "none" }, nil], [{}, nil],
   [{ "Sec-Fetch-Site" => nil }, nil], [nil, nil]].each do |headers, refusal|
    check "gate: Sec-Fetch-Site #{headers.inspect}", [refusal, nil], fetched.call(headers)
  end
end

# A handler that fails: 500 with its reason, nothing of the engine's
# insides; the backtrace goes to the log (the test reads it there).
class CapturedRequest
  attr_reader :answers

  def initialize
    @answers = []
  end

  def method
    "GET"
  end

  def uri
    "/fails/on/purpose"
  end

  def from_this_machine?
    true
  end

  def same_origin?
    true
  end

  def respond *values
    @answers << values
  end
end

def failure_cases api, args
  def api.failing_handler args, req
    raise "the disk said no"
  end

  def api.failing_without_a_message args, req
    raise ArgumentError, ""
  end

  api.instance_variable_set(:@args, args)
  answers = [:failing_handler, :failing_without_a_message].map do |handler|
    req = CapturedRequest.new
    context = { args: args, req: req, match_candidate: {} }
    matched = api.process_single!({ match_criteria: {}, handler: handler }, context)
    [matched, req.answers]
  end
  text = { "Content-Type" => "text/plain; charset=utf-8" }
  check "a failing handler answers 500 with its reason alone",
        [[true, [[500, "the disk said no\n", text]]], [true, [[500, "ArgumentError\n", text]]]], answers
end

def request_cases kex
  srand 42
  expected = [rand(1000), rand(1000)]
  srand 42
  request = KEX::Runtime::HTTPRequest.new(kex, "127.0.0.1", "GET", "/x", {}, "a\n--------------------------x\n" \
                                          "Content-Disposition: form-data\nb\n", nil)
  check "request ids leave the game's random numbers alone", expected, [rand(1000), rand(1000)]
  parts = request.id.split("-")
  check "request id: time and three numbers", [4, true], [parts.length, parts[1..3].all? { |p| p.to_i.between?(100000, 199999) }]
  check "multipart lines are stripped from the body", "a\nb\n", request.body
  check "the ignore window counts engine passes", Kernel.global_tick_count + 1800, request.ignore_tick_count
  check "a request without a live handle counts as from elsewhere", [false, false],
        [request.from_this_machine?, request.same_origin?]
  answered = KEX::Runtime::HTTPRequest.new(kex, "127.0.0.1", "GET", "/x", {}, "", nil)
  before = answered.answered?
  answered.respond 200, "x"
  check "answered once respond is called", [false, true], [before, answered.answered?]
  rejected = KEX::Runtime::HTTPRequest.new(kex, "127.0.0.1", "GET", "/x", {}, "", nil)
  rejected.reject
  check "answered once rejected", true, rejected.answered?
end

def server_start_cases kex
  with_ivars(kex, :@server_started => nil, :@load_status => :main_rb_first_time_load) do
    kex.start_server! port: 1234
    check "no start before the game is ready", [], $server_starts.dup
  end
  with_ivars(kex, :@server_started => nil, :@production => true) do
    kex.start_server! port: 1234
    check "production: no start", [false, []], [kex.instance_variable_get(:@server_started) == true, $server_starts.dup]
    kex.start_server! port: 1235, enable_in_prod: true
    check "production: a start the game enables", [1235], $server_starts.dup
  end
  $server_starts.clear
  with_ivars(kex, :@server_started => nil) do
    kex.start_server!
    kex.start_server! port: 1236
    check "the default port, once", [9001], $server_starts.dup
  end
  $server_starts.clear
  check "options must be a Hash", ArgumentError, (raised { kex.start_server! 9001 } || [])[0]
end

def client_cases kex
  client = KEX::RemoteHotloadClient.new ""
  client.args = $args
  refusal = lambda { |address| KEX::RemoteHotloadClient.address_refusal(address).nil? }
  accepted = ["192.168.1.5", "::1", "[fe80::1]", "fe80::1%eth0", "2001:db8:0:0:0:0:2:1", "::ffff:10.0.0.1",
              "dev-box.local", "localhost", ""]
  check "addresses accepted", [true] * accepted.length, accepted.map(&refusal)
  refused = ["1.2.3.4:9001", "a b", "http://x", "$(rm -rf /)", "256.1.1.1", "x/y", "-x.local", "fe80::1%", "1.2.3",
             "1::2::3", "12345::1", "1:2:3:4:5:6:7", ":1::", "[::1]:9001"]
  check "addresses refused", [false] * refused.length, refused.map(&refusal)
  urls = ["::1", "[::1]", "fe80::1%eth0", "10.0.0.2"].map do |address|
    client.state.server_ip_address = address
    client.url("/tarn/boot/")
  end
  check "urls: IPv6 in brackets, zones encoded",
        ["http://[::1]:9001/tarn/boot/", "http://[::1]:9001/tarn/boot/", "http://[fe80::1%25eth0]:9001/tarn/boot/",
         "http://10.0.0.2:9001/tarn/boot/"], urls
  check "a refused address leaves the client off", false, KEX::RemoteHotloadClient.new("a;b").server_available?

  parse = lambda { |line| client.parse_change line }
  check "a path with commas", { key: "app/a,b.rb", latest_file: "src_backup_app_a,b.rb", updated_at: 1700000000 },
        parse.call("tmp/src_backup/src_backup_app_a,b.rb, 1700000000, app/a,b.rb")
  refused = ["tmp/src_backup/x.rb, 1700000000, ../x.rb", "tmp/src_backup/x.rb, 1700000000, /etc/x.rb",
             "tmp/src_backup/x.rb, 1700000000, metadata/game_metadata.txt", "tmp/src_backup/x.rb, 1700000000, app/x.rbc",
             "tmp/src_backup/x.rb, 1700000000, lib/x.rb", "tmp/src_backup/x.rb, soon, app/x.rb",
             "tmp/src_backup/x.rb, 99999999999999999999, app/x.rb", "other/x.rb, 1700000000, app/x.rb",
             "tmp/src_backup/../x.rb, 1700000000, app/x.rb", "tmp/src_backup/my x.rb, 1700000000, app/x.rb",
             "tmp/src_backup/x.rb?y, 1700000000, app/x.rb", "just one field", "app\\x.rb, 1, app\\x.rb"]
  check "lines naming no source of the game", [nil] * refused.length, refused.map(&parse)
  kex.required_files << "lib/x.rb"
  check "a required file outside app/", "lib/x.rb", (parse.call("tmp/src_backup/x.rb, 1700000000, lib/x.rb") || {})[:key]
  kex.required_files.delete "lib/x.rb"

  client.state.booted_at = 100
  client.state.greatest_tick = 100
  queued = lambda do |text|
    client.state.changes_queue.clear
    client.queue_changes text
    client.state.changes_queue.map { |c| [c[:key], c[:updated_at]] }
  end
  list = "tmp/src_backup/src_backup_app_old.rb, 100, app/old.rb\n" \
         "tmp/src_backup/src_backup_app_a.rb, 105, app/a.rb\n\n" \
         "tmp/src_backup/src_backup_app_b.rb, 103, app/b.rb"
  check "changes: newer than the boot, each by its own time", [["app/a.rb", 105], ["app/b.rb", 103]], queued.call(list)
  check "changes: the newest time is kept", 105, client.state.greatest_tick
  check "changes: the same list again queues nothing", [], queued.call(list)
  check "changes: a newer save of one file", [["app/b.rb", 106]],
        queued.call(list.sub("app_b.rb, 103", "app_b.rb, 106"))
  entry = client.state.changes["app/a.rb"]
  client.download_failed entry, 404
  check "a failed download is asked for again", [["app/a.rb", 105]], queued.call(list)
end

def client_tick_cases kex
  check "the client polls every 60 engine passes after 300", [false, true, false, true],
        [300, 360, 361, 420].map { |t| with_global_tick_count(t) { KEX::RemoteHotloadClient.new("").should_tick? } }
end

def tick args
  kex = args.kex
  $phase ||= 0
  case $phase
  when 0
    $phase = 1
    record_server_starts
    run_table_step { router_cases KEX::Api.new }
    run_table_step { failure_cases KEX::Api.new, args }
    run_table_step { request_cases kex }
    run_table_step { server_start_cases kex }
    run_table_step { client_cases kex }
    run_table_step { client_tick_cases kex }
    # A request listed while the game's tick count runs far behind: it is
    # rejected by the engine's pass count. Its other answers are ignored,
    # so only the rejection removes it.
    $late = LateRequest.new(kex, "127.0.0.1", "GET", "/late", {}, nil, nil)
    $late.instance_variable_set(:@ignore_tick_count, Kernel.global_tick_count + 5)
    kex.instance_variable_get(:@http_requests) << $late
    $late_listed_at = Kernel.global_tick_count
    Kernel.tick_count = -100
  when 1
    $phase = 2
    check "the engine starts the server on 9001 itself", [9001], $server_starts
    check "the late request was rejected 5 passes on", [$late_listed_at + 5, false],
          [$late.rejected_at, kex.instance_variable_get(:@http_requests).include?($late)]
    report_results
  end
end

class LateRequest < KEX::Runtime::HTTPRequest
  attr_reader :rejected_at

  def reject
    @rejected_at ||= Kernel.global_tick_count
    @rejecting = true
    super
  end

  def respond *values
    super if @rejecting
  end
end

def run_table_step
  yield
rescue Exception => e
  $results << ["table step", false, "no exception", "#{e.class}: #{e.message} #{e.backtrace.inspect}"]
end
