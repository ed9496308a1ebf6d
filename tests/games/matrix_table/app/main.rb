# Vectors and matrices in the engine: the constructors, the products (the
# 4x4 product in its own order), sums, dot and cross products,
# normalization, distance, determinants and the 2x2 inverse, all single
# precision, and the Vec/Mat operators.

require "app/table.rb"

M = Matrix

def raised
  yield
  nil
rescue Exception => e
  [e.class, e.message]
end

# The matrix as plain nested Arrays of its rows, and the row classes.
def rows m
  m.keys.sort.map { |i| m[i].values }
end

def row_classes m
  m.keys.sort.map { |i| m[i].class }
end

class MyVec2 < Vec2
end

class UsesMatrixFunctions
  include MatrixFunctions
  def length_of v
    distance v, vec2(0, 0)
  end
end

def constructor_table
  check("vec2 keeps the values as given", [Vec2, { x: 1, y: 2 }, Integer]) do
    v = M.vec2(1, 2)
    [v.class, v, v[:x].class]
  end
  check("vec3 and vec4", [[Vec3, { x: 1, y: "b", z: nil }], [Vec4, { x: 1, y: 2, z: 3, w: 4.5 }]]) do
    [[M.vec3(1, "b", nil).class, M.vec3(1, "b", nil)], [M.vec4(1, 2, 3, 4.5).class, M.vec4(1, 2, 3, 4.5)]]
  end
  check("matrices are rows of vectors", [[Mat2, [[1, 2], [3, 4]], [Vec2, Vec2]], [Mat3, [Vec3] * 3], [Mat4, [Vec4] * 4, [13, 14, 15, 16]]]) do
    m2 = M.mat2(1, 2, 3, 4)
    m3 = M.mat3(*(1..9).to_a)
    m4 = M.mat4(*(1..16).to_a)
    [[m2.class, rows(m2), row_classes(m2)], [m3.class, row_classes(m3)], [m4.class, row_classes(m4), rows(m4)[3]]]
  end
  check("constructors count their arguments", [
    [ArgumentError, "~vec2~ must be given 2 arguments."], [ArgumentError, "~vec3~ must be given 3 arguments."],
    [ArgumentError, "~vec4~ must be given 4 arguments."], [ArgumentError, "~mat2~ must be given 4 arguments."],
    [ArgumentError, "~mat3~ must be given 9 arguments."], [ArgumentError, "~mat4~ must be given 16 arguments."]]) do
    [raised { M.vec2(1) }, raised { M.vec3(1, 2) }, raised { M.vec4 }, raised { M.mat2(1, 2, 3) },
     raised { M.mat3(*(1..10).to_a) }, raised { M.mat4(1) }]
  end
  check("vectors are Hashes: accessors, printing, equality", [1, 2, "{:x=>1, :y=>2}", true, true]) do
    v = M.vec2(1, 2)
    [v.x, v.y, v.to_s, v == { x: 1, y: 2 }, v.is_a?(Hash)]
  end
  check("MatrixFunctions, Matrix and an includer", [{ x: 4.0, y: 6.0 }, { x: 4.0, y: 6.0 }, 5.0]) do
    [MatrixFunctions.add(M.vec2(1, 2), M.vec2(3, 4)), Matrix.add(MatrixFunctions.vec2(1, 2), M.vec2(3, 4)),
     UsesMatrixFunctions.new.length_of(M.vec2(3, 4))]
  end
end

def product_table
  check("vector times matrix is the matrix times the column vector", [{ x: 5.0, y: 11.0 }, Vec2, nil]) do
    v = M.mul(M.vec2(1, 2), M.mat2(1, 2, 3, 4))
    [v, v.class, M.mul(M.mat2(1, 2, 3, 4), M.vec2(1, 2))]
  end
  check("3 and 4 component vectors", [{ x: 14.0, y: 32.0, z: 50.0 }, { x: 30.0, y: 70.0, z: 110.0, w: 150.0 }]) do
    [M.mul(M.vec3(1, 2, 3), M.mat3(*(1..9).to_a)), M.mul(M.vec4(1, 2, 3, 4), M.mat4(*(1..16).to_a))]
  end
  check("2x2 product", [[[19.0, 22.0], [43.0, 50.0]], Mat2]) do
    m = M.mul(M.mat2(1, 2, 3, 4), M.mat2(5, 6, 7, 8))
    [rows(m), m.class]
  end
  check("3x3 product", [[[30.0, 24.0, 18.0], [84.0, 69.0, 54.0], [138.0, 114.0, 90.0]], Mat3]) do
    m = M.mul(M.mat3(*(1..9).to_a), M.mat3(*(1..9).to_a.reverse))
    [rows(m), m.class]
  end
  check("the 4x4 product multiplies the other way round", [[1.0, 2.0, 3.0, 4.0], [10.0, 12.0, 14.0, 16.0], [27.0, 30.0, 33.0, 36.0], [14.0, 16.0, 18.0, 20.0]]) do
    rows M.mul(M.mat4(*(1..16).to_a), M.mat4(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 1, 0, 0, 1))
  end
  check("a single 1 at (0, 1) times a single 1 at (1, 0)", [[0, 0], [0, 0], [1, 1]]) do
    [2, 3, 4].map do |n|
      a = Array.new(n * n, 0)
      b = Array.new(n * n, 0)
      a[1] = 1
      b[n] = 1
      m = M.mul(M.send("mat#{n}", *a), M.send("mat#{n}", *b))
      values = rows(m)
      position = nil
      values.each_with_index { |row, i| row.each_with_index { |e, j| position = [i, j] if e == 1.0 } }
      position
    end
  end
  check("the arguments are never changed", [{ x: 1, y: 2 }, [[1, 2], [3, 4]]]) do
    v = M.vec2(1, 2)
    m = M.mat2(1, 2, 3, 4)
    M.mul(v, m)
    M.mul(m, m)
    [v, rows(m)]
  end
  check("one argument: a vector or matrix is copied as Floats", [false, { x: 1.0, y: 2.0 }, Mat3, false, [1.0, 2.0, 3.0], MyVec2]) do
    v = M.vec2(1, 2)
    m = M.mat3(*(1..9).to_a)
    copy = M.mul(m)
    [M.mul(v).equal?(v), M.mul(v), copy.class, copy[0].equal?(m[0]), rows(copy)[0], M.mul(MyVec2.new.merge!(x: 1, y: 1)).class]
  end
  check("numbers", [12.0, 3, 7.5, Float]) { [M.mul(3, 4), M.mul(3), M.mul(2.5, 3), M.mul(3, 4).class] }
  check("what does not combine gives nil", [nil, nil, nil, nil, nil, nil, nil, nil, nil]) do
    v = M.vec2(1, 2)
    [M.mul(v, 2), M.mul(2, v), M.mul(v, nil), M.mul(nil), M.mul, M.mul(M.vec2(1, 2), M.vec3(1, 2, 3)),
     M.mul(true, 1), M.mul(M.mat2(1, 2, 3, 4), M.mat3(*(1..9).to_a)), M.mul({ x: 1, y: 2 }, M.mat2(1, 0, 0, 1))]
  end
  check("anything else alone is itself", ["a", :s]) { [M.mul("a"), M.mul(:s)] }
  check("vectors of one size multiply component-wise", [{ x: 3.0, y: 8.0 }, { x: 4.0, y: 10.0, z: 18.0 }]) do
    [M.mul(M.vec2(1, 2), M.vec2(3, 4)), M.mul(M.vec3(1, 2, 3), M.vec3(4, 5, 6))]
  end
  check("products fold left", { x: 3.0, y: 14.0 }) do
    M.mul(M.vec2(1, 1), M.mat2(1, 0, 0, 1), M.mat2(1, 2, 3, 4), M.mat2(1, 0, 0, 2))
  end
  check("elements that are no numbers read as 0; missing rows as zeros", [{ x: 0.0, y: 2.0 }, { x: 0.0, y: 0.0 }, 0.0]) do
    [M.mul(M.vec2("3", 2)), M.mul(M.vec2(1, 1), Mat2.new), M.determinant(Mat2.new)]
  end
  check("the operators", [{ x: 5.0, y: 11.0 }, nil, { x: 4.0, y: 6.0 }, nil, NoMethodError]) do
    v = M.vec2(1, 2)
    [v * M.mat2(1, 2, 3, 4), M.mat2(1, 2, 3, 4) * v, v + M.vec2(3, 4), v + 1, raised { (v + 1) + v }[0]]
  end
end

def sum_table
  check("sums", [{ x: 4.0, y: 6.0 }, Vec2, [[2.0, 3.0], [4.0, 5.0]], Mat2, 3.5]) do
    v = M.add(M.vec2(1, 2), M.vec2(3, 4))
    m = M.add(M.mat2(1, 2, 3, 4), M.mat2(1, 1, 1, 1))
    [v, v.class, rows(m), m.class, M.add(1, 2.5)]
  end
  check("add of one is the argument itself; nils are skipped", [true, true, nil, nil, { x: 9.0, y: 12.0, z: 15.0 }]) do
    v = M.vec2(1, 2)
    w = M.vec2(5, 5)
    [M.add(v).equal?(v), M.add(v, nil, w) == M.add(v, w), M.add, M.add(nil, nil),
     M.add(M.vec3(1, 2, 3), M.vec3(4, 5, 6), M.vec3(4, 5, 6))]
  end
  check("sums of different kinds are nil", [nil, nil, nil, nil]) do
    [M.add(M.vec2(1, 2), M.vec3(1, 2, 3)), M.add(M.vec2(1, 2), 1), M.add(M.mat2(1, 2, 3, 4), M.vec2(1, 1)),
     M.add({ x: 1 }, { x: 2 })]
  end
  check("dot", [32.0, true, nil, nil, 11.0, 11.0]) do
    v = M.vec3(1, 2, 3)
    [M.dot(v, M.vec3(4, 5, 6)), M.dot(v).equal?(v), M.dot(v, M.vec2(1, 1)), M.dot,
     M.dot(nil, M.vec2(1, 2), nil, M.vec2(3, 4)), M.dot(M.vec2(1, 2), M.vec2(3, 4), :ignored)]
  end
  check("cross", [{ x: 0.0, y: 0.0, z: 1.0 }, Vec3, { x: 0.0, y: 0.0, z: 0.0 }, nil, true]) do
    x = M.vec3(1, 0, 0)
    y = M.vec3(0, 1, 0)
    c = M.cross(x, y)
    [c, c.class, M.cross(x, y, M.vec3(0, 0, 1)), M.cross(M.vec2(1, 0), M.vec2(0, 1)), M.cross(x).equal?(x)]
  end
end

def measure_table
  check("normalize gives single-precision values", [Vec2, true, false]) do
    n = M.normalize(M.vec2(3, 4))
    [n.class, (n.x - 0.6000000238418579).abs < 1.0e-12 && (n.y - 0.800000011920929).abs < 1.0e-12,
     (n.x - 0.6).abs < 1.0e-12]
  end
  check("normalize: zeros stay zeros, non-vectors are nil, the class stays", [{ x: 0.0, y: 0.0 }, nil, nil, MyVec2]) do
    [M.normalize(M.vec2(0, 0)), M.normalize(5), M.normalize(M.mat2(1, 0, 0, 1)), M.normalize(MyVec2.new.merge!(x: 2, y: 0)).class]
  end
  check("normalize! changes its argument", [true, { x: 0.0, y: 0.0, z: 1.0 }, nil]) do
    v = M.vec3(0, 0, 7)
    [M.normalize!(v).equal?(v), v, M.normalize!("v")]
  end
  check("distance", [5.0, nil, nil, ArgumentError]) do
    [M.distance(M.vec2(0, 0), M.vec2(3, 4)), M.distance(M.vec2(0, 0), M.vec3(3, 4, 0)), M.distance(1, 2),
     raised { M.distance(M.vec2(0, 0)) }[0]]
  end
  check("distance in 4 components", 4.0) { M.distance(M.vec4(1, 1, 1, 1), M.vec4(-1, -1, -1, -1)) }
  check("determinants", [-2.0, -9.0, 72.0, 24.0, 0.0, 0.0]) do
    [M.determinant(M.mat2(1, 2, 3, 4)), M.determinant(M.mat3(2, 1, 3, 0, -1, 4, 1, 2, 0)),
     M.determinant(M.mat4(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2)),
     M.determinant(M.mat4(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4)), M.determinant(3), M.determinant(M.vec2(1, 2))]
  end
  check("inverse", [[[-2.0, 1.0], [1.5, -0.5]], Mat2, nil, nil,
                    [ArgumentError, "~inverse~ for ~mat3~ not implemented yet."],
                    [ArgumentError, "~inverse~ for ~mat4~ not implemented yet."]]) do
    m = M.inverse(M.mat2(1, 2, 3, 4))
    [rows(m), m.class, M.inverse(M.mat2(1, 2, 2, 4)), M.inverse(5),
     raised { M.inverse(M.mat3(*(1..9).to_a)) }, raised { M.inverse(M.mat4(*(1..16).to_a)) }]
  end
  check("huge values saturate to infinity", [true, true]) do
    big = M.mul(M.vec2(1.0e300, -1.0e300))
    [big.x.infinite? == 1, big.y.infinite? == -1]
  end
end

def tick args
  run_table_once do
    constructor_table
    product_table
    sum_table
    measure_table
  end
end
