# The assertion object handed to each test; a failing assertion raises a
# RuntimeError whose text says what was compared.
module KEX
  class Assert
    attr_reader :assertion_performed

    def ok!
      @assertion_performed = true
    end

    def true! value, message = nil
      @assertion_performed = true
      raise "#{value} was not truthy.\n#{message}" unless value
      nil
    end

    def false! value, message = nil
      @assertion_performed = true
      raise "#{value} was not falsey.\n#{message}" if value
      nil
    end

    def equal! actual, expected, message = nil
      @assertion_performed = true
      raise __comparison_text__(actual, expected, "did not equal", message) if actual != expected
      nil
    end

    def not_equal! actual, expected, message = nil
      @assertion_performed = true
      raise __comparison_text__(actual, expected, "equaled", message) if actual == expected
      nil
    end

    def nil! value, message = nil
      @assertion_performed = true
      raise "#{value} was supposed to be nil, but wasn't.\n#{message}" unless value.nil?
      nil
    end

    def __comparison_text__ actual, expected, verb, message
      actual_text = actual.nil? ? "(nil)" : actual.to_s.strip
      "actual:\n#{actual_text}\n\n#{verb}\n\nexpected:\n#{expected}\n#{message}"
    end
  end
end
