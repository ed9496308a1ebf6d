$extra_loaded = Kernel.global_tick_count
