module KEX
  # For game classes that hide their surface from reflection (and from the
  # console's completion).
  module Private
    def methods *_args
      []
    end

    def private_methods *_args
      []
    end

    def protected_methods *_args
      []
    end

    def public_methods *_args
      []
    end

    def callable_methods *_args
      []
    end

    def instance_variables
      []
    end

    def respond_to? *_args
      false
    end

    def respond_to_missing? *_args
      false
    end

    def method *_args
      nil
    end

    def matching_methods *_args
      nil
    end

    def singleton_methods *_args
      nil
    end
  end
end
