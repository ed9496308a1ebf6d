# Exports the whole documentation once, then quits.
def tick args
  return unless Kernel.tick_count == 1
  Kernel.export_docs!
  puts "EXPORT DONE"
  $kex.request_quit
end
