# The runtime's HTTP services: outgoing requests (each returns the progress
# Hash the game polls, or nil when it could not start), the start of the
# embedded server and the answer path of its requests.
module KEX
  class Runtime
    def http_get url, extra_headers = nil
      callbacks = HTTPCallbacks.new
      callbacks.ready @ffi_misc.http_get(callbacks, url, extra_headers)
    end

    def http_head url, extra_headers = nil
      callbacks = HTTPCallbacks.new
      callbacks.ready @ffi_misc.http_head(callbacks, url, extra_headers)
    end

    # The fields are a Hash (or nil), sent as name, value, name, value...
    def http_post url, form_fields = nil, extra_headers = nil
      fields = nil
      unless form_fields.nil?
        fields = []
        form_fields.each do |name, value|
          fields << name.to_s
          fields << value.to_s
        end
      end
      callbacks = HTTPCallbacks.new
      callbacks.ready @ffi_misc.http_post(callbacks, url, extra_headers, fields)
    end

    # Every byte of the body goes out, NULs included.
    def http_post_body url, body, extra_headers = nil
      callbacks = HTTPCallbacks.new
      callbacks.ready @ffi_misc.http_post_body(callbacks, url, extra_headers, body)
    end

    def http_put url, file_path, extra_headers = nil
      callbacks = HTTPCallbacks.new
      callbacks.ready @ffi_misc.http_put(callbacks, url, extra_headers, file_path)
    end

    # Starts the development server once the game is ready; the engine
    # asks with port 9001 at the end of every step, so a game that wants
    # another port, or the server in production, asks first. A start that
    # failed is not tried again.
    def start_server! options = {}
      raise ArgumentError, "~start_server!~ takes a Hash of options, got #{options.inspect}." unless options.is_a?(Hash)
      return nil unless @load_status == :ready
      return nil if @server_started
      return nil if @production && options[:enable_in_prod] != true
      @server_started = true
      @ffi_misc.httpserver_init((options[:port] || 9001).to_i)
    end

    def http_respond request, handle, status, body, headers
      @http_requests.delete request
      unless handle.nil?
        lines = headers.map { |key, value| "#{key}: #{value}" }
        @ffi_misc.http_respond handle, status, body, lines
      end
      nil
    end

    # As http_respond, with the bytes of the file a read of path gives as
    # the body, sent from the file. false, with nothing answered, when the
    # file cannot be sent that way.
    def http_respond_file request, handle, status, path, headers
      unless handle.nil?
        lines = headers.map { |key, value| "#{key}: #{value}" }
        return false if @ffi_misc.http_respond_file(handle, status, path.to_s, lines) == false
      end
      @http_requests.delete request
      true
    end
  end
end
