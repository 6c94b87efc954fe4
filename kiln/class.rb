# Class and module extensions: the documentation methods a class or module
# offers (class methods named docs_<topic>), so the docs machinery can list
# them, and a test for methods a class defines itself.
class Module
  def docs_method_names
    singleton_methods.map(&:to_s).select { |name| name.start_with?("docs_") }.sort
  end

  # True when the class or module defines the method itself (not through an
  # ancestor).
  def defines_method?(name)
    instance_methods(false).include?(name.to_sym)
  end
end
