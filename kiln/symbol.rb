# Symbol helpers games use on property and key names.
class Symbol
  def start_with?(*prefixes)
    to_s.start_with?(*prefixes.map { |p| p.to_s })
  end

  def end_with?(*suffixes)
    to_s.end_with?(*suffixes.map { |s| s.to_s })
  end

  def include?(part)
    to_s.include?(part.to_s)
  end

  # :player -> :player=, the writer a property name belongs to.
  def to_setter
    :"#{self}="
  end
end
