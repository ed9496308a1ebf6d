# The runtime's HTTP services: outgoing requests (each returns the progress
# Hash the game polls, or nil when it could not start) and the answer path
# of the embedded server's requests.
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

    def http_respond request, handle, status, body, headers
      @http_requests.delete request
      unless handle.nil?
        lines = headers.map { |key, value| "#{key}: #{value}" }
        @ffi_misc.http_respond handle, status, body, lines
      end
      nil
    end
  end
end
