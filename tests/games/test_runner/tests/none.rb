def not_a_test
end
