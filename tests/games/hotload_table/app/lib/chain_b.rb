$chain_b_at = Kernel.global_tick_count
