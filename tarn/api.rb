# The development API: the router that answers, after the game's tick,
# every request the embedded server received (a remote console, the logs,
# a control panel, a source viewer and editor, autocompletion, the
# documentation and the source backups that devices pull).
module KEX
  class Api
    STATIC_FILES = {
      "/tarn/boot/" => { file: "tmp/src_backup/boot.txt", content_type: "text/plain", cached: false },
      "/docs.html" => { file: "docs/docs.html", content_type: "text/html", cached: false },
      "/docs.css" => { file: "docs/docs.css", content_type: "text/css", cached: true },
      "/docs_search.gif" => { file: "docs/docs_search.gif", content_type: "image/gif", cached: true },
      "/src_backup_index.html" => { file: "tmp/src_backup/src_backup_index.html", content_type: "text/html",
                                    cached: false },
      "/src_backup_index.txt" => { file: "tmp/src_backup/src_backup_index.txt", content_type: "text/plain",
                                   cached: false },
      "/src_backup_changes.html" => { file: "tmp/src_backup/src_backup_changes.html", content_type: "text/html",
                                      cached: false },
      "/src_backup_changes.txt" => { file: "tmp/src_backup/src_backup_changes.txt", content_type: "text/plain",
                                     cached: false },
      "/src_backup.css" => { file: "tmp/src_backup/src_backup.css", content_type: "text/css", cached: true },
      "/favicon.ico" => { file: "docs/favicon.ico", content_type: "image/x-icon", cached: true }
    }.freeze

    FILE_EXTENSIONS = [".html", ".css", ".gif", ".txt", ".ico", ".rb"].freeze

    # Only these methods become Symbols: a Symbol is never freed, and the
    # method is whatever a client wrote.
    METHODS = %w[get head post put delete options patch trace connect].freeze

    # Routes that run code, write files or steer the game: besides coming
    # from this machine, a request for one carries the JSON content type
    # (which a page of another site cannot send without asking first) and
    # no Origin but this server's own.
    CHANGING_HANDLERS = [:post_api_log, :post_api_eval, :post_api_reset, :post_api_record, :post_api_record_stop,
                         :post_api_replay, :post_api_show_console, :post_api_autocomplete,
                         :post_api_code_update].freeze

    # Routes that show what the game holds (its files, the names of its
    # sources, the log, the backups and the documentation): a page of
    # another site (an <img> on it, say) cannot make them do anything.
    # Browsers name the site a request comes from in Origin or
    # Sec-Fetch-Site; a following device and the address bar send neither
    # (or "none"), a page of this server "same-origin". The other pages
    # are the same for every game.
    READING_HANDLERS = [:get_api_log, :get_api_code, :get_api_code_edit, :get_src_backup, :get_api_changes,
                        :get_static_file, :get_cached_static_file].freeze
    OTHER_SITES = ["cross-site", "same-site"].freeze

    # What a device following this machine's sources asks for: open to
    # every peer (the backups only as far as the change list names them).
    # Every other route answers only requests made on this machine.
    DEVICE_URIS = ["/tarn/boot/", "/tarn/changes/"].freeze

    BACKUP_PREFIX = "tmp/src_backup/"
    URL_SAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/"
    HEX_DIGITS = "0123456789abcdef"

    # A request the route cannot take (its query string, its body, the file
    # it names): the client's mistake, answered 400 with the reason.
    class RequestError < ArgumentError
    end

    class QueryError < RequestError
    end

    class BodyError < RequestError
    end

    # Leading bytes of UTF-8 sequences: [first, last, bytes that follow,
    # the range of the one right after]. The ranges leave out overlong
    # forms, surrogates and what lies past U+10FFFF.
    UTF8_LEADS = [[0xC2, 0xDF, 1, 0x80, 0xBF], [0xE0, 0xE0, 2, 0xA0, 0xBF], [0xE1, 0xEC, 2, 0x80, 0xBF],
                  [0xED, 0xED, 2, 0x80, 0x9F], [0xEE, 0xEF, 2, 0x80, 0xBF], [0xF0, 0xF0, 3, 0x90, 0xBF],
                  [0xF1, 0xF3, 3, 0x80, 0xBF], [0xF4, 0xF4, 3, 0x80, 0x8F]].freeze

    TEXT = "text/plain; charset=utf-8"
    HTML = "text/html; charset=utf-8"
    TITLE = "Tarnwick Engine Documentation"

    def initialize
      @static_file_cache = {}
    end

    def file_extensions
      FILE_EXTENSIONS
    end

    # In production the development routes stay off: a request the game
    # left unanswered is not found, one it answered is the game's alone.
    def tick args
      @args = args
      production = args.kex.production?
      args.inputs.http_requests.each do |req|
        if production
          respond_not_found req unless answered?(req)
        else
          candidate = match_candidate(req)
          process!({ args: args, req: req, match_candidate: candidate }, routes_for(candidate))
        end
      end
      nil
    end

    def routes
      @routes ||= begin
        table = [
          route(:get, "/", :get_index),
          route(:get, "/tarn/", :get_index),
          route(:get, "/tarn/log/", :get_api_log),
          route(:post, "/tarn/log/", :post_api_log),
          route(:get, "/tarn/eval/", :get_api_eval),
          route(:post, "/tarn/eval/", :post_api_eval),
          route(:get, "/tarn/control_panel/", :get_api_control_panel),
          route(:post, "/tarn/reset/", :post_api_reset),
          route(:post, "/tarn/record/", :post_api_record),
          route(:post, "/tarn/record_stop/", :post_api_record_stop),
          route(:post, "/tarn/replay/", :post_api_replay),
          route(:post, "/tarn/show_console/", :post_api_show_console),
          route(:get, "/tarn/code/", :get_api_code),
          route(:get, "/tarn/autocomplete/", :get_api_autocomplete),
          route(:post, "/tarn/autocomplete/", :post_api_autocomplete),
          { match_criteria: { method: :get, uri: "/tarn/code/edit/", has_query_string: true },
            handler: :get_api_code_edit },
          { match_criteria: { method: :post, uri: "/tarn/code/update/", has_query_string: true },
            handler: :post_api_code_update },
          { match_criteria: { method: :get, end_with_rb: true }, handler: :get_src_backup },
          route(:get, "/tarn/changes/", :get_api_changes)
        ]
        STATIC_FILES.each do |uri, entry|
          table << route(:get, uri, entry[:cached] ? :get_cached_static_file : :get_static_file)
        end
        table
      end
    end

    # The routes that may match a candidate, in their order: those for its
    # uri and those that match on something else. Every request is routed
    # (also those the game answered), so it is not tried against them all.
    def routes_for candidate
      @routes_by_uri ||= routes.each_with_object({}) do |r, by_uri|
        uri = r[:match_criteria][:uri]
        by_uri[uri] ||= routes.select { |o| [uri, nil].include?(o[:match_criteria][:uri]) }
      end
      @routes_by_uri[candidate[:uri]] || @routes_by_uri[nil]
    end

    def route method, uri, handler
      { match_criteria: { method: method, uri: uri }, handler: handler }
    end

    # The request's uri as the routes see it; a uri with neither a file
    # extension nor a final "/" gets one ("/tarn/log" is "/tarn/log/").
    def match_candidate req
      uri = req.uri.to_s
      at = uri.index("?")
      path = at ? uri[0, at] : uri
      query = at ? uri[(at + 1)..-1] : nil
      extension = file_extensions.find { |e| path.include?(e) }
      trailing_slash = path.end_with?("/")
      method = req.method.to_s.downcase
      {
        method: METHODS.include?(method) ? method.to_sym : method,
        uri: extension.nil? && !trailing_slash ? path + "/" : path,
        query_string: query,
        has_query_string: !at.nil?,
        end_with_rb: path.end_with?(".rb"),
        has_file_extension: extension,
        has_trailing_slash: trailing_slash
      }
    end

    # A request the game answered and no route takes is the game's own:
    # nothing is printed or sent for it.
    def process! context, routes
      routes.each { |route| return true if process_single!(route, context) }
      get_not_found context[:args], context[:req] unless answered?(context[:req])
      false
    end

    # A handler that raises answers 500 with the exception's message (a
    # request it cannot take 400 with the reason); the route still counts
    # as matched. The backtrace goes to the log: an answer shows what went
    # wrong, not the engine's insides. A request the route may not take runs nothing and is
    # answered 403. For a request the game answered the handler runs all
    # the same and its answer sends nothing.
    def process_single! route, context
      candidate = context[:match_candidate]
      return false unless matches?(route[:match_criteria], candidate)
      req = context[:req]
      begin
        refusal = refusal_for route, req
        if refusal
          refuse req, refusal
        else
          send route[:handler], context[:args], req
        end
      rescue RequestError => e
        req.respond 400, "#{e.message}\n", { "Content-Type" => TEXT }
      rescue Exception => e
        handler_failed req, e
      end
      true
    end

    # HEAD is GET without the body (the server leaves it out): every GET
    # route takes it, with the same checks.
    def matches? criteria, candidate
      criteria.all? do |key, value|
        got = candidate[key]
        got = :get if key == :method && got == :head
        got == value
      end
    end

    # Answered already (by the game, in its tick): anything sent now is
    # dropped.
    def answered? req
      req.respond_to?(:answered?) && req.answered?
    end

    # nil when the route may answer the request, else why not.
    def refusal_for route, req
      unless open_to_devices?(route) || from_this_machine?(req)
        return "This route answers only requests made on this machine.\n"
      end
      if CHANGING_HANDLERS.include?(route[:handler]) && !(req.respond_to?(:same_origin?) && req.same_origin?)
        return "This route does not answer requests from pages of other sites.\n"
      end
      if READING_HANDLERS.include?(route[:handler]) && from_another_site?(req)
        return "This route does not answer requests from pages of other sites.\n"
      end
      nil
    end

    # An Origin but this server's own, or a Sec-Fetch-Site naming another
    # site (the header's name in any case).
    def from_another_site? req
      return true unless req.respond_to?(:same_origin?) && req.same_origin?
      headers = req.headers
      return false unless headers.is_a?(Hash)
      headers.any? do |name, value|
        name.to_s.downcase == "sec-fetch-site" && OTHER_SITES.include?(value.to_s.strip.downcase)
      end
    end

    def open_to_devices? route
      route[:handler] == :get_src_backup || DEVICE_URIS.include?(route[:match_criteria][:uri])
    end

    # The media type exactly, blanks around it allowed, with no parameter
    # but the UTF-8 character set; the header's name in any case.
    def json? req
      content_type = KEX::Runtime::HTTPRequest.header_value req.headers, "Content-Type"
      return false if content_type.nil?
      type, *parameters = content_type.to_s.split(";", -1)
      return false unless type.to_s.strip == "application/json"
      parameters.all? { |parameter| ["charset=utf-8", "charset=\"utf-8\""].include?(parameter.strip.downcase) }
    end

    # Names and values are percent-decoded ("%20" is a blank; "+" stays).
    def get_query_params req
      query = match_candidate(req)[:query_string].to_s
      params = {}
      query.split("&").each do |part|
        pieces = part.split("=", -1)
        problem = if pieces.length < 2 then "it has no \"=\""
                  elsif pieces.length > 2 then "it has more than one \"=\""
                  elsif pieces[1].empty? then "its value is empty"
                  end
        if problem
          raise QueryError, "The query string #{query.inspect} is not a list of name=value pairs " \
                            "joined by \"&\" (at #{part.inspect}: #{problem})."
        end
        params[percent_decode(pieces[0])] = percent_decode(pieces[1])
      end
      params
    end

    def percent_decode text
      return text unless text.include?("%")
      bytes = text.bytes
      decoded = []
      i = 0
      while i < bytes.length
        if bytes[i] == 37
          high = hex_value bytes[i + 1]
          low = hex_value bytes[i + 2]
          if high.nil? || low.nil?
            raise QueryError, "The query string part #{text.inspect} has a \"%\" that is not followed by " \
                              "two hexadecimal digits."
          end
          decoded << high * 16 + low
          i += 3
        else
          decoded << bytes[i]
          i += 1
        end
      end
      decoded.pack("C*")
    end

    # 0-15 for a byte that is a hexadecimal digit, else nil.
    def hex_value byte
      return nil if byte.nil? || byte > 127
      HEX_DIGITS.index byte.chr.downcase
    end

    # Every byte but letters, digits, "-", ".", "_", "~" and "/" as %XX.
    def percent_encode text
      text.to_s.bytes.map do |byte|
        char = byte.chr
        byte < 128 && URL_SAFE.include?(char) ? char : "%" + HEX_DIGITS[byte / 16].upcase + HEX_DIGITS[byte % 16].upcase
      end.join
    end

    def links
      items = [["Home", "/"], ["Docs", "/docs.html"], ["Source Code Backup", "/src_backup_changes.html"],
               ["Control Panel", "/tarn/control_panel/"], ["Console", "/tarn/eval/"], ["Logs", "/tarn/log/"],
               ["Code", "/tarn/code/"]]
      link_list "links", items
    end

    def source_code_links args
      paths = (args.kex.reload_list_history || {}).keys
      link_list "source-code-links", paths.map { |path| [path, "/tarn/code/edit/?file=#{percent_encode path}"] }
    end

    def get_index args, req
      respond_html req, page(TITLE, "    <h1>#{h TITLE}</h1>\n")
    end

    def get_api_log args, req
      respond_file req, "logs/#{log_file_name args}", TEXT
    end

    def post_api_log args, req
      return needs_json(req) unless json?(req)
      KEX::Log.log req.body.to_s
      req.respond 200, "ok", { "Content-Type" => TEXT }
    end

    def get_api_eval args, req
      respond_html req, page("Eval", eval_body)
    end

    # The code runs in a plain object of its own; an exception it raises is
    # its result.
    def post_api_eval args, req
      return needs_json(req) unless json?(req)
      code = json_member args, req, "code"
      result = begin
        Object.new.instance_eval code
      rescue Exception => e
        e
      end
      req.respond 200, result.to_s, { "Content-Type" => TEXT }
    end

    def get_api_control_panel args, req
      respond_html req, control_panel
    end

    def post_api_reset args, req
      control req do
        $kex.reset
      end
    end

    def post_api_record args, req
      control req do
        $recording.start 100
      end
    end

    def post_api_record_stop args, req
      control req do
        $recording.stop "replay.txt"
      end
    end

    def post_api_replay args, req
      control req do
        $replay.start "replay.txt"
      end
    end

    def post_api_show_console args, req
      control req do
        $kex.console.show
      end
    end

    def get_api_code args, req
      respond_html req, page(TITLE, "    <h1>Code</h1>\n#{source_code_links args}")
    end

    def get_api_autocomplete args, req
      respond_html req, page(TITLE, autocomplete_body)
    end

    # Names become Symbols, which are never freed: only this machine's
    # JSON posts get here.
    def post_api_autocomplete args, req
      return needs_json(req) unless json?(req)
      data = json_body args, req
      unless data.is_a?(Hash) && data["text"].is_a?(String)
        raise BodyError, "The body must be a JSON object with the members \"index\" and \"text\"."
      end
      names = args.kex.suggest_autocompletion index: data["index"].to_i, text: data["text"]
      req.respond 200, names.join("\n"), { "Content-Type" => TEXT }
    end

    # The disk's reason names a file by where it is on this machine; the
    # page names it as the developer did, inside the game's folder.
    def game_relative args, text
      raw = args.kex.ffi_file.get_game_dir.to_s.strip
      [raw, raw.gsub("//", "/")].uniq.each do |dir|
        next if dir.empty?
        dir += "/" unless dir.end_with?("/")
        text = text.gsub(dir) { "" }
      end
      text
    end

    def get_api_code_edit args, req
      file = get_query_params(req)["file"]
      raise QueryError, "The edit page needs the file to show: ?file=PATH." if file.nil?
      text, refusal = read_game_file args, file
      return respond_html(req, edit_page(args, file, nil, refusal), 400) if refusal
      respond_html req, edit_page(args, file, text, text.nil? ? "#{file} does not exist." : nil), text.nil? ? 404 : 200
    end

    def post_api_code_update args, req
      file = get_query_params(req)["file"]
      unless json?(req)
        return respond_html(req, edit_page(args, "", nil, "Nothing was written. #{json_refusal req}"), 400)
      end
      raise QueryError, "The update needs the file to write: ?file=PATH." if file.nil?
      # The check the edit page's read makes: what it refuses to show is
      # never written either.
      refusal = args.kex.ffi_file.game_path_refusal file.to_s
      return respond_html(req, edit_page(args, file, nil, "Nothing was written. #{refusal}"), 400) if refusal
      # Shown as the name's inspect text: it may hold bytes no page can.
      refusal = file_name_refusal file
      return respond_html(req, edit_page(args, "", nil, "Nothing was written. #{refusal}"), 400) if refusal
      code = json_member(args, req, "code")
      begin
        args.kex.write_file file, code
      rescue ArgumentError => e
        # A path that leads out of the game (through a link): refused.
        return respond_html(req, edit_page(args, file, nil, "Nothing was written. #{e.message.strip}"), 400)
      rescue StandardError => e
        # The disk's refusal (full, read-only, a file where a folder is
        # needed), as the system told it.
        reason = game_relative(args, args.kex.ffi_file.last_write_error || e.message.strip)
        return respond_html(req, edit_page(args, file, nil, "Nothing was written. #{reason}"), 500)
      end
      respond_html req, edit_page(args, file, read_game_file(args, file)[0], nil)
    end

    # "/tarn/" followed by a backup path reads that path under the backup
    # directory. The path is checked as it is read, after the removal.
    # Another machine gets only the backups the change list names.
    def get_src_backup args, req
      path = match_candidate(req)[:uri].gsub("/tarn/", "")
      path = path[1..-1] if path.start_with?("/")
      refusal = path_refusal args, path
      return req.respond(400, refusal, { "Content-Type" => TEXT }) if refusal
      unless from_this_machine?(req) || changed_backups(args).include?(path)
        return refuse(req, "Another machine gets only the backups the change list names.\n")
      end
      respond_file req, "#{BACKUP_PREFIX}#{path}", TEXT
    end

    def get_api_changes args, req
      respond_file req, "tmp/src_backup/src_backup_changes.txt", TEXT
    end

    def get_static_file args, req
      entry = STATIC_FILES[match_candidate(req)[:uri]]
      respond_file req, entry[:file], entry[:content_type]
    end

    # Read once; a file that was missing is looked for again next time.
    def get_cached_static_file args, req
      uri = match_candidate(req)[:uri]
      entry = STATIC_FILES[uri]
      @static_file_cache[uri] ||= args.kex.read_file(entry[:file])
      respond_text req, @static_file_cache[uri], entry[:content_type]
    end

    def get_not_found args, req
      lines = ["METHOD: #{req.method}", "URI: #{redact req.uri}", "HEADERS:"]
      (req.headers || {}).each { |key, value| lines << "  " + redact("#{key}: #{value}") }
      puts(*lines)
      respond_not_found req
    end

    private

    # Secrets (credential headers, user-info in URLs) never reach the log.
    def redact text
      $kex.ffi_misc.http_redact text.to_s.delete("\0")
    end

    def h text
      Docs.escape_html text
    end

    # nil when the path may be used, else why not.
    def path_refusal args, path
      args.kex.ffi_file.path_refusal path.to_s
    end

    def from_this_machine? req
      req.respond_to?(:from_this_machine?) && req.from_this_machine?
    end

    # Logged only when the 403 goes out: a request the game answered got
    # the game's answer.
    def refuse req, text
      if @args && !answered?(req)
        @args.kex.log_warn "#{req.address} asked for #{req.method} #{redact req.uri}: 403. #{text.strip}"
      end
      req.respond 403, text, { "Content-Type" => TEXT }
    end

    # The answer to a handler's failure: its message, the backtrace logged.
    def handler_failed req, exception
      message = exception.message.to_s.strip
      message = exception.class.name.to_s if message.empty?
      if @args
        @args.kex.log_error "#{req.method} #{redact req.uri} failed: #{message}\n#{exception.__backtrace_to_org__}"
      end
      req.respond 500, "#{message}\n", { "Content-Type" => TEXT }
    end

    def needs_json req
      req.respond 400, "#{json_refusal req}\n", { "Content-Type" => TEXT }
    end

    # Why a route that takes JSON refuses the request: the content type it
    # needs, and the one the request has.
    def json_refusal req
      given = KEX::Runtime::HTTPRequest.header_value req.headers, "Content-Type"
      had = given.nil? ? "the request has no Content-Type" : "its Content-Type is #{given.to_s.strip[0, 200].inspect}"
      "This route takes JSON only (Content-Type: application/json); #{had}."
    end

    # [text, nil], [nil, nil] for a missing file, or [nil, why it is
    # refused]: only files of the game's own directory are shown.
    def read_game_file args, path
      [args.kex.ffi_misc.httpserver_read_game_file(path.to_s), nil]
    rescue ArgumentError => e
      [nil, e.message]
    end

    # The backup names (under the backup directory) of the change list.
    def changed_backups args
      text = args.kex.read_file "#{BACKUP_PREFIX}src_backup_changes.txt"
      names = []
      text.to_s.split("\n").each do |line|
        entry = args.kex.__backup_parse_change_line__ line
        file = entry && entry[:latest_file]
        names << file[BACKUP_PREFIX.length..-1] if file && file.start_with?(BACKUP_PREFIX)
      end
      names
    end

    # The engine log's actual name: the game id names it only when it is a
    # simple name.
    def log_file_name args
      name = begin
        args.kex.ffi_misc.cvar_get "log.filename"
      rescue Exception
        nil
      end
      name.is_a?(String) && !name.empty? ? name : "#{args.kex.get_game_id}.log"
    end

    # The posted JSON value (nil for a body that is none: the caller says
    # what it needs).
    def json_body args, req
      text = req.body.to_s
      data = args.kex.parse_json text
      if data.nil? && text.include?("\0")
        raise BodyError, "The body is not JSON: it holds a NUL byte (JSON writes one inside a string as \\u0000)."
      end
      data
    end

    def json_member args, req, name
      data = json_body args, req
      unless data.is_a?(Hash) && data[name].is_a?(String)
        raise BodyError, "The body must be a JSON object whose member #{name.inspect} is a String."
      end
      data[name]
    end

    # Why the editor will not write a file of this name, or nil. A control
    # character (a line end, say) or bytes that are not UTF-8 make a name
    # that no listing shows as it is; a name ending in "/" or "/." is a
    # folder's. A blank is a character like the others, and the editor's
    # links send it encoded.
    def file_name_refusal file
      shown = file.inspect
      return "The file name #{shown} names a folder, not a file." if file.end_with?("/") || file.end_with?("/.")
      bytes = file.bytes
      i = 0
      while i < bytes.length
        byte = bytes[i]
        if byte < 0x80
          return "The file name #{shown} holds a control character." if byte < 0x20 || byte == 0x7f
          i += 1
          next
        end
        lead = UTF8_LEADS.find { |first, last| byte >= first && byte <= last }
        return "The file name #{shown} is not UTF-8." unless lead && utf8_sequence?(bytes, i, lead)
        # U+0080 to U+009F are control characters too.
        return "The file name #{shown} holds a control character." if byte == 0xC2 && bytes[i + 1] < 0xA0
        i += 1 + lead[2]
      end
      nil
    end

    def utf8_sequence? bytes, at, lead
      _, _, following, low, high = lead
      second = bytes[at + 1]
      return false if second.nil? || second < low || second > high
      (2..following).all? { |k| (byte = bytes[at + k]) && byte >= 0x80 && byte <= 0xBF }
    end

    # Control routes act only on a JSON post (which a page of another site
    # cannot send); either way the answer is the control panel.
    def control req
      return respond_html(req, control_panel(json_refusal(req)), 400) unless json?(req)
      yield
      respond_html req, control_panel
    end

    def respond_html req, text, status = 200
      req.respond status, text, { "Content-Type" => HTML }
    end

    # Sent from the file as the socket takes it: the engine log, asked for
    # again and again and longer with every minute, is never held whole.
    # A file that cannot be sent so (inside an archive) is read; the
    # server copies the answer, so the text's bytes go at once rather than
    # at a collection, which counts objects, not bytes. A pipe or a socket
    # in the file's place is refused with the reason.
    def respond_file req, path, content_type
      headers = { "Content-Type" => content_type }
      return if req.respond_to?(:respond_from_file) && req.respond_from_file(200, path, headers)
      text = @args.kex.read_file(path)
      refusal = text.nil? && @args.kex.__read_file_refusal__
      return req.respond(400, "#{refusal}\n", { "Content-Type" => TEXT }) if refusal
      respond_text req, text, content_type
      text.clear if text.is_a?(String) && !text.frozen?
    end

    # A missing file is not found: an empty 200 would read as an empty file.
    def respond_text req, text, content_type
      return respond_not_found(req) if text.nil?
      req.respond 200, text, { "Content-Type" => content_type }
    end

    def respond_not_found req
      req.respond 404, "not found: #{req.uri}", { "Content-Type" => TEXT }
    end

    def link_list id, items
      lines = items.map { |text, href| "      <li><a href=\"#{h href}\">#{h text}</a></li>\n" }
      "    <ul id=\"#{id}\">\n#{lines.join}    </ul>\n"
    end

    def page title, body
      "<!DOCTYPE html>\n" \
      "<html>\n" \
      "  <head>\n" \
      "    <meta charset=\"utf-8\" />\n" \
      "    <title>#{h title}</title>\n" \
      "  </head>\n" \
      "  <body>\n" +
        body + links +
        "  </body>\n" \
        "</html>\n"
    end

    # The browser drops one line end right after <textarea>, so one is
    # always written: text that begins with a line end keeps it.
    def textarea name, rows, text
      "    <textarea id=\"#{name}\" name=\"#{name}\" rows=\"#{rows}\" cols=\"80\">\n#{h text}</textarea>\n"
    end

    # Posts JSON to a route; the answer (or the failure) is shown as text.
    def post_script
      "    <script>\n" \
      "      async function postJson(route, value) {\n" \
      "        try {\n" \
      "          const reply = await fetch(route, { method: 'POST', headers: { 'Content-Type': 'application/json' },\n" \
      "                                             body: JSON.stringify(value) });\n" \
      "          return { ok: reply.ok, status: reply.status, text: await reply.text() };\n" \
      "        } catch (error) {\n" \
      "          return { ok: false, status: 0, text: String(error) };\n" \
      "        }\n" \
      "      }\n" \
      "      function flash(id, text) {\n" \
      "        const shown = document.getElementById(id);\n" \
      "        shown.textContent = text;\n" \
      "        setTimeout(function () { if (shown.textContent === text) shown.textContent = ''; }, 3000);\n" \
      "      }\n" \
      "    </script>\n"
    end

    def eval_body
      "    <h1>Eval</h1>\n" +
        post_script +
        "    <form id=\"eval\" onsubmit=\"submitEval(); return false;\">\n" +
        textarea("code", 10, "# Ruby code to run in the game; its result shows below.\n$args.state") +
        "      <br />\n" \
        "      <input type=\"submit\" id=\"submit\" name=\"submit\" value=\"submit\" />\n" \
        "    </form>\n" \
        "    <h2>Eval Result:</h2>\n" \
        "    <pre id=\"result\"></pre>\n" \
        "    <p>From a terminal:</p>\n" \
        "    <pre>curl -X POST -H \"Content-Type: application/json\" -d '{\"code\": \"1 + 1\"}' " \
        "http://localhost:9001/tarn/eval/</pre>\n" \
        "    <script>\n" \
        "      async function submitEval() {\n" \
        "        const reply = await postJson('/tarn/eval/', { code: document.getElementById('code').value });\n" \
        "        document.getElementById('result').textContent = reply.text;\n" \
        "      }\n" \
        "    </script>\n"
    end

    def control_panel refusal = nil
      buttons = [["show-console", "Show Console", "/tarn/show_console/"], ["reset", "Reset Game", "/tarn/reset/"],
                 ["record", "Record Gameplay", "/tarn/record/"], ["record-stop", "Stop Recording", "/tarn/record_stop/"],
                 ["replay", "Replay Recording", "/tarn/replay/"]]
      html = buttons.map do |id, text, route|
        "    <button id=\"#{id}\" type=\"button\" onclick=\"control('#{route}')\">#{text}</button>\n"
      end
      note = refusal ? "    <p id=\"message\">#{h refusal}</p>\n" : ""
      page "console",
           "    <h1>Control Panel</h1>\n" + note +
             post_script + html.join +
             "    <p id=\"status\"></p>\n" \
             "    <script>\n" \
             "      async function control(route) {\n" \
             "        const reply = await postJson(route, {});\n" \
             "        flash('status', reply.ok ? 'successful' : 'failed (' + reply.status + ')');\n" \
             "      }\n" \
             "    </script>\n"
    end

    # The file name rides in an attribute, escaped, and the script reads it
    # from there: text never becomes markup or script.
    def edit_page args, file, text, message
      note = message ? "    <p id=\"message\">#{h message}</p>\n" : ""
      page TITLE,
           "    <h1>Code</h1>\n" + note + post_script +
             "    <form id=\"edit\" data-file=\"#{h file}\" onsubmit=\"submitUpdate(); return false;\">\n" \
             "      <label for=\"code\">#{h file}:</label>\n" \
             "      <br />\n" +
             textarea("code", 30, text.to_s) +
             "      <br />\n" \
             "      <input type=\"submit\" id=\"update\" name=\"update\" value=\"Update\" />\n" \
             "      <span id=\"status\"></span>\n" \
             "    </form>\n" \
             "    <script>\n" \
             "      async function submitUpdate() {\n" \
             "        const form = document.getElementById('edit');\n" \
             "        const reply = await postJson('/tarn/code/update/?file=' + encodeURIComponent(form.dataset.file),\n" \
             "                                     { code: document.getElementById('code').value });\n" \
             "        flash('status', reply.ok ? 'update successful' : 'update failed (' + reply.status + ')');\n" \
             "      }\n" \
             "    </script>\n" +
             source_code_links(args)
    end

    def autocomplete_body
      "    <h1>Autocomplete</h1>\n" +
        post_script +
        "    <form id=\"autocomplete\" onsubmit=\"suggest(); return false;\">\n" \
        "      <label for=\"index\">index:</label>\n" \
        "      <input type=\"text\" id=\"index\" name=\"index\" value=\"27\" />\n" \
        "      <br />\n" +
        textarea("text", 30, "def tick args\n  args.state.\nend\n") +
        "      <br />\n" \
        "      <input type=\"submit\" id=\"suggest\" name=\"suggest\" value=\"Get Suggestions\" />\n" \
        "    </form>\n" \
        "    <pre id=\"suggestions\"></pre>\n" \
        "    <script>\n" \
        "      async function suggest() {\n" \
        "        const reply = await postJson('/tarn/autocomplete/',\n" \
        "          { index: Number(document.getElementById('index').value),\n" \
        "            text: document.getElementById('text').value });\n" \
        "        document.getElementById('suggestions').textContent = reply.text;\n" \
        "      }\n" \
        "    </script>\n"
    end
  end
end
