$chain_a_at = Kernel.global_tick_count
require "app/lib/chain_b.rb"
