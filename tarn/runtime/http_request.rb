# One request received by the embedded server, as the game and the
# development API see it: listed in args.inputs.http_requests until it is
# answered with respond or reject.
module KEX
  class Runtime
    class HTTPRequest
      attr_reader :id, :address, :method, :uri, :headers, :ignore_tick_count, :raw_body

      # Request ids are the engine's own draws: they never move the game's
      # random sequence (a replay then sees the same numbers).
      def self.id_random
        @id_random ||= Random.new(Time.now.to_i)
      end

      def initialize runtime, address, method, uri, headers, raw_body, reqcptr
        random = HTTPRequest.id_random
        @id = [Time.now.to_i, 100000 + random.rand(100000), 100000 + random.rand(100000),
               100000 + random.rand(100000)].join("-")
        @runtime = runtime
        # Counted in engine passes: the game's tick count stops while the
        # game is paused and goes back to -1 at every reset.
        @ignore_tick_count = Kernel.global_tick_count + 1800
        @address = address
        @method = method
        @uri = uri
        @headers = headers
        @raw_body = raw_body
        @reqcptr = reqcptr
        # Asked now, while the server still holds the request: the answer
        # (by the game, say) frees what the checks read.
        misc = reqcptr ? runtime.ffi_misc : nil
        @from_this_machine = misc ? misc.http_request_from_this_machine(reqcptr) : false
        @same_origin = misc ? misc.http_request_same_origin(reqcptr) : false
      end

      # The value of the header called name in a header Hash, whatever the
      # case of the name as sent ("content-type" is "Content-Type", as
      # HTTP has it); nil when there is none. Of two spellings sent, the
      # later.
      def self.header_value headers, name
        return nil unless headers.is_a?(Hash)
        wanted = name.to_s.downcase
        found = nil
        headers.each { |key, value| found = value if key.to_s.downcase == wanted }
        found
      end

      # The value of this request's header called name, in any case.
      def header_value name
        HTTPRequest.header_value @headers, name
      end

      # The raw body less the lines of a simple multipart upload, made when
      # first asked for (most requests never are, and a large body costs a
      # search through it).
      def body
        @body = strip_form_lines @raw_body unless @body_made
        @body_made = true
        @body
      end

      # Its peer is a loopback address and its Host names this machine.
      def from_this_machine?
        @from_this_machine
      end

      # It carries no Origin, or this server's own (not a page of another site).
      def same_origin?
        @same_origin
      end

      # Later calls send nothing: a request is answered once.
      def respond status, body = nil, headers = nil
        headers ||= {}
        @runtime.http_respond self, @reqcptr, status, body, headers
        @reqcptr = nil
        @answered = true
        nil
      end

      # respond (or reject) was called: nothing more goes out.
      def answered?
        @answered == true
      end

      # Answers with the bytes of the file a read of path gives, read as
      # they go out, so that a long file (the engine log late in a session)
      # is never held whole. false, with nothing answered, when the file
      # cannot be sent that way (missing, or inside an archive); true also
      # when the request was answered already (nothing more is sent).
      def respond_from_file status, path, headers = nil
        sent = @runtime.http_respond_file self, @reqcptr, status, path, headers || {}
        if sent
          @reqcptr = nil
          @answered = true
        end
        sent
      end

      def reject
        respond 400, "This request was rejected, sorry.\n", { "Content-Type" => "text/plain; charset=utf-8" }
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers, raw_body: @raw_body,
          body: body }
      end

      def inspect
        serialize.to_s
      end

      def to_s
        header_text = @headers.map { |key, value| "*** #{key}\n#{value}" }.join("\n")
        fields = [["id", @id], ["uri", @uri], ["address", @address], ["method", @method], ["headers", header_text],
                  ["raw_body", @raw_body], ["body", body]]
        "* HTTPRequest\n" + fields.map { |name, value| "** #{name}\n#{value}" }.join("\n")
      end

      private

      # The boundary and disposition lines of a simple multipart upload go.
      # A body that has neither is taken whole, without splitting it into
      # lines (a large upload would cost a String a line).
      def strip_form_lines raw_body
        return nil if raw_body.nil?
        return raw_body.dup unless raw_body.include?("--------------------------") ||
                                   raw_body.include?("Content-Disposition")
        raw_body.lines.reject do |line|
          line.start_with?("--------------------------") || line.start_with?("Content-Disposition")
        end.join
      end
    end
  end
end
