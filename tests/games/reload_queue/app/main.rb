# Queues a broken source file and a compiled bytecode file for loading and
# checks which of them ran.
def tick args
  $ticks = ($ticks || 0) + 1
  if $ticks == 2
    $kex.mark_ruby_file_for_reload "app/broken.rb"
    $kex.mark_ruby_file_for_reload "app/compiled.RBC"
  end
  if $ticks == 20
    puts "broken loaded: #{$broken_loaded.inspect}"
    puts "compiled loaded: #{$compiled_loaded.inspect}"
    $kex.request_quit
  end
end
