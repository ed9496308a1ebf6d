$counter_loads = ($counter_loads || 0) + 1
