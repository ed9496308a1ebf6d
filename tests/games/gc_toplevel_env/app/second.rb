other = "second"
$second_read = -> { other }
