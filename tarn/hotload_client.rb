# Remote hot-load: a production build on a device follows the sources of
# a development machine. It asks the machine's development server (port
# 9001) when its game became ready and which sources changed since, pulls
# the newest copy of each from the machine's source backups and writes it
# into its own game directory, where the ordinary hot reload loads it.
module KEX
  class RemoteHotloadClientWrapper
    attr_reader :client

    def initialize runtime
      @runtime = runtime
      @client = nil
      @started = false
    end

    # The marker file holds the development machine's address.
    def start
      return nil if @started
      @started = true
      text = begin
        @runtime.read_file "metadata/TARNWICK_REMOTE_HOTLOAD"
      rescue Exception
        nil
      end
      @client = RemoteHotloadClient.new((text || "").strip)
      nil
    end

    def tick
      return nil unless @client
      @client.args = @runtime.args
      @client.tick
    end
  end

  class RemoteHotloadClient
    PORT = 9001
    BACKUP_PREFIX = "tmp/src_backup/"
    BOOT_RETRY_TICKS = 120
    LETTERS_AND_DIGITS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    # What a backup name may hold to be asked for as it is: the server
    # takes the URI without decoding it.
    URL_PATH_CHARACTERS = LETTERS_AND_DIGITS + "._-,/+@~"
    ZONE_CHARACTERS = LETTERS_AND_DIGITS + "._-"
    HOST_LABEL_CHARACTERS = LETTERS_AND_DIGITS + "-"
    # Longer numbers are no times (and would not fit an Integer).
    MAX_DIGITS = 18

    attr_accessor :args

    def initialize server_ip_address
      address = server_ip_address.to_s.strip
      refusal = RemoteHotloadClient.address_refusal address
      if refusal
        $kex.log_error "* REMOTE HOTLOAD ERROR: #{refusal} Remote hot-load stays off.", "Engine" if $kex
        address = ""
      end
      initial = {
        notes: "This entity is used by Tarnwick Engine to provide you hotloading on remote machines.",
        server_ip_address: address,
        notified: false,
        http_boot: nil,
        http_changes: nil,
        http_file_changes: nil,
        http_boot_debounce: 0,
        booted_at: nil,
        greatest_tick: nil,
        last_greatest_tick: nil,
        changes: {},
        changes_queue: [],
        processing_file_changes: nil,
        write_file_queue: [],
        reloaded_files_times: []
      }
      @local_state = KEX::OpenEntity.new.new_entity :hotload_client, initial
      puts "* INFO: Remote Hotload Client server_available? #{server_available?}"
    end

    # nil for an IPv4 or IPv6 address or a host name (an IPv6 address may
    # come in brackets and with a zone); otherwise why it cannot be used.
    def self.address_refusal address
      return nil if address.empty?
      text = address
      text = text[1..-2] if text.start_with?("[") && text.end_with?("]")
      return nil if ipv4?(text) || ipv6?(text) || host_name?(text)
      "The development machine's address #{address.inspect} in metadata/TARNWICK_REMOTE_HOTLOAD " \
      "is not an IP address or a host name."
    end

    def self.ipv4? text
      parts = text.split(".", -1)
      parts.length == 4 && parts.all? { |part| part.length.between?(1, 3) && digits?(part) && part.to_i <= 255 }
    end

    # Eight groups of up to four hex digits (fewer with one "::"), the last
    # two of which may be written as an IPv4 address; a zone after "%".
    def self.ipv6? text
      address, zone = text.split("%", 2)
      return false if address.nil? || address.length > 45 || !address.include?(":")
      return false if zone && (zone.empty? || zone.length > 32 || !only?(zone, ZONE_CHARACTERS))
      compressed = address.include?("::")
      return false if compressed && address.index("::") != address.rindex("::")
      return false if address.start_with?(":") && !address.start_with?("::")
      return false if address.end_with?(":") && !address.end_with?("::")
      groups = address.split(":", -1)
      count = 0
      if groups[-1].include?(".")
        return false unless ipv4?(groups.pop)
        count = 2
      end
      groups = groups.reject(&:empty?)
      return false unless groups.all? { |group| group.length <= 4 && only?(group.downcase, "0123456789abcdef") }
      count += groups.length
      compressed ? count <= 7 : count == 8
    end

    # A name whose last label is a number would be a malformed IPv4 address.
    def self.host_name? text
      return false if text.empty? || text.length > 253
      labels = text.split(".", -1)
      return false if digits?(labels[-1])
      labels.all? do |label|
        label.length.between?(1, 63) && !label.start_with?("-") && !label.end_with?("-") &&
          only?(label, HOST_LABEL_CHARACTERS)
      end
    end

    def self.digits? text
      text.is_a?(String) && !text.empty? && text.length <= MAX_DIGITS && only?(text, "0123456789")
    end

    def self.only? text, allowed
      text.each_char { |c| return false unless allowed.include?(c) }
      true
    end

    def kex
      args.kex
    end

    def state
      @local_state
    end

    def local_state
      @local_state
    end

    def game_state
      args.state
    end

    # As it goes into a URL: an IPv6 address in brackets, its zone's "%"
    # encoded.
    def get_server_ip_address
      address = state.server_ip_address.to_s
      address = address[1..-2] if address.start_with?("[") && address.end_with?("]")
      return address unless address.include?(":")
      "[#{address.gsub("%") { "%25" }}]"
    end

    def url path
      "http://#{get_server_ip_address}:#{PORT}#{path}"
    end

    def server_available?
      return false if $kex && $kex.platform == "Emscripten"
      !state.server_ip_address.to_s.empty?
    end

    # Counted in engine passes, which go on while the game is paused: a
    # game paused by a broken file still gets the fix.
    def should_tick?
      tick = Kernel.global_tick_count
      tick % 60 == 0 && tick > 300
    end

    def tick
      return nil unless server_available?
      if should_tick? && !state.notified
        kex.log_spam "* REMOTE HOTLOAD INFO: Hotload server found at #{state.server_ip_address}:#{PORT}."
        state.notified = true
      end
      tick_write_file
      tick_process_file_retrieval
      tick_process_queue
      tick_changes
      tick_http_boot
      nil
    end

    # A file that cannot be written is asked for again at the next poll.
    def tick_write_file
      queue = state.write_file_queue
      state.write_file_queue = []
      queue.each do |item|
        kex.log "* REMOTE HOTLOAD INFO: writing file #{item[:path]}"
        begin
          kex.write_file item[:path], item[:text]
        rescue Exception => e
          kex.log_error "* REMOTE HOTLOAD ERROR: writing #{item[:path]} failed; it is asked for again.\n#{e.message}"
          state.changes.delete item[:path]
        end
      end
      nil
    end

    def tick_process_file_retrieval
      request = state.http_file_changes
      entry = state.processing_file_changes
      return nil unless request && entry && request[:complete]
      if request[:http_response_code] == 200
        kex.log "* REMOTE HOTLOAD INFO: Loading #{entry[:key]}: #{entry[:latest_file]}"
        kex.log request[:response_data]
        state.write_file_queue << { path: entry[:key], text: request[:response_data] }
      else
        download_failed entry, request[:http_response_code]
      end
      state.http_file_changes = nil
      state.processing_file_changes = nil
      nil
    end

    def tick_process_queue
      return nil if state.http_file_changes || state.processing_file_changes || state.changes_queue.empty?
      entry = state.changes_queue.shift
      address = url "/tarn/#{entry[:latest_file]}"
      kex.log_spam "* REMOTE HOTLOAD INFO: Getting new version of #{entry[:latest_file]} (#{address})."
      request = kex.http_get address
      if request
        state.processing_file_changes = entry
        state.http_file_changes = request
      else
        download_failed entry, nil
      end
      nil
    end

    def tick_changes
      return nil unless should_tick?
      state.greatest_tick ||= 0
      state.last_greatest_tick ||= 0
      tick_http_changes
    end

    def tick_http_boot
      return nil if state.booted_at
      state.http_boot_debounce = (state.http_boot_debounce.to_i - 1).clamp(0, BOOT_RETRY_TICKS)
      return nil if state.http_boot_debounce > 0
      if state.http_boot.nil?
        address = url "/tarn/boot/"
        kex.log_spam "* REMOTE HOTLOAD INFO: Attempting http_get of #{address}"
        state.http_boot = kex.http_get address
        return boot_failed if state.http_boot.nil?
      end
      request = state.http_boot
      return nil unless request[:complete]
      text = request[:response_data].to_s.strip
      return boot_failed unless request[:http_response_code] == 200 && RemoteHotloadClient.digits?(text)
      value = text.to_i
      state.last_greatest_tick = value
      state.greatest_tick = value
      state.booted_at = value
      state.http_boot = nil
      kex.log_spam "* REMOTE HOTLOAD INFO: HTTP GET for local_state. boot.txt succeeded."
      kex.log_spam "* REMOTE HOTLOAD INFO: Looking for changes after: #{value}."
      nil
    end

    def tick_http_changes
      return nil unless state.booted_at
      if state.http_changes.nil?
        address = url "/tarn/changes/"
        kex.log_spam "* REMOTE HOTLOAD INFO: Attempting http_get of #{address}"
        state.http_changes = kex.http_get address
        return nil
      end
      request = state.http_changes
      return nil unless request[:complete]
      state.http_changes = nil
      if request[:http_response_code] == 200
        queue_changes request[:response_data].to_s
      else
        kex.log_spam "* REMOTE HOTLOAD INFO: HTTP GET of the change list failed " \
                     "(#{request[:http_response_code]}). Asking again at the next poll."
      end
      nil
    end

    # A change counts when it is newer than the development game's start
    # and than the copy of that file already taken; files saved within the
    # same second are all taken.
    def queue_changes text
      state.last_greatest_tick = state.greatest_tick
      text.split("\n").each do |line|
        next if line.strip.empty?
        change = parse_change line
        next unless change
        key = change[:key]
        time = change[:updated_at]
        state.greatest_tick = time if time > state.greatest_tick
        known = state.changes[key]
        next unless time > state.booted_at && time > (known ? known[:updated_at] : 0)
        kex.log_spam "* REMOTE HOTLOAD INFO: Queueing file #{change[:latest_file]} for update."
        state.changes[key] = change
        state.changes_queue << change
      end
      nil
    end

    # One line of the change list as the backups wrote it; nil (logged) for
    # a line that names no source file of this game.
    def parse_change line
      fields = kex.__backup_parse_change_line__ line
      problem = nil
      if fields.nil? || !RemoteHotloadClient.digits?(fields[:time])
        problem = "is not \"backup path, time, source path\""
      elsif !source_path?(fields[:key])
        problem = "names #{fields[:key].inspect}, which is not a Ruby source path inside the game"
      elsif !fields[:latest_file].start_with?(BACKUP_PREFIX) ||
            !backup_name?(fields[:latest_file][BACKUP_PREFIX.length..-1])
        problem = "names the backup #{fields[:latest_file].inspect}, which is not a file of #{BACKUP_PREFIX}"
      end
      if problem
        kex.log_spam "* REMOTE HOTLOAD INFO: Skipping the change list line #{line.inspect}: it #{problem}."
        return nil
      end
      { key: fields[:key], latest_file: fields[:latest_file][BACKUP_PREFIX.length..-1], updated_at: fields[:time].to_i }
    end

    # Only the game's own Ruby sources are written: files under app/ and
    # the files this game loads and watches.
    def source_path? key
      return false if kex.ffi_file.path_refusal(key) || !key.end_with?(".rb")
      key.start_with?("app/") || kex.files_to_reload.include?(key)
    end

    def backup_name? name
      !name.empty? && kex.ffi_file.path_refusal(name).nil? && RemoteHotloadClient.only?(name, URL_PATH_CHARACTERS)
    end

    # The change is forgotten, so the next change list queues it again
    # (unless a newer one has taken its place meanwhile).
    def download_failed entry, code
      kex.log_spam "* REMOTE HOTLOAD INFO: Getting #{entry[:latest_file]} failed (#{code.inspect}). " \
                   "Asking again at the next poll."
      state.changes.delete entry[:key] if state.changes[entry[:key]].equal?(entry)
      nil
    end

    def boot_failed
      kex.log_spam "* REMOTE HOTLOAD INFO: HTTP GET for boot.txt failed. Retrying."
      state.http_boot = nil
      state.http_boot_debounce = BOOT_RETRY_TICKS
      nil
    end
  end
end
