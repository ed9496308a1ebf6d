$twin = :source
