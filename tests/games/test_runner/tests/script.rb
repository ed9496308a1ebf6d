puts "script evaluated before tick #{Kernel.tick_count}"
