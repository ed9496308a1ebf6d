# A witness for the tests that check that something does not happen: every
# 10 engine ticks, paused or not, the global tick count goes to
# heartbeat.txt, so a test can wait until enough ticks have passed instead
# of sleeping.
module HeartbeatWitness
  def hotload_if_needed
    count = Kernel.global_tick_count
    begin
      write_file "heartbeat.txt", count.to_s if count % 10 == 0 && count != $heartbeat_written
      $heartbeat_written = count
    rescue Exception
      nil
    end
    super
  end
end
KEX::Runtime.prepend HeartbeatWitness unless KEX::Runtime.ancestors.include?(HeartbeatWitness)
