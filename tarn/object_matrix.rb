# Vectors and matrices as plain Hashes, so that they live in the game state,
# serialize and print like any other Hash; their arithmetic is native
# (MatrixFunctions, filled at start-up). Vec2..Vec4 hold :x, :y, :z, :w;
# Mat2..Mat4 hold one row vector under each Integer key from 0.
module MatrixFunctions
end

class Matrix
  extend MatrixFunctions
end

class Vec2 < Hash
end

class Vec3 < Hash
end

class Vec4 < Hash
end

class Mat2 < Hash
end

class Mat3 < Hash
end

class Mat4 < Hash
end

[Vec2, Vec3, Vec4, Mat2, Mat3, Mat4].each do |klass|
  klass.class_eval do
    def + other
      Matrix.add self, other
    end

    def * other
      Matrix.mul self, other
    end
  end
end
