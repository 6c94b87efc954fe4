# Documentation machinery. Classes and modules of the layer register
# documentation methods (named "docs_<topic>", each returning text); Docs
# collects them so the console's `docs` and `search` commands can list and
# search them. The texts themselves live in the ...Docs modules.
class DocsOrganizer
  def self.registry
    @registry ||= {}
  end

  # Registers the docs_ methods of `mod` under its name.
  def self.register(mod)
    registry[mod.name.to_s] = mod
    mod
  end

  def self.topics
    registry.keys.sort
  end

  # [[module name, method name], ...] of every registered docs_ method.
  def self.entries
    result = []
    registry.keys.sort.each do |name|
      mod = registry[name]
      methods = mod.singleton_methods.map(&:to_s).select { |m| m.start_with?("docs_") }
      methods.sort.each { |m| result << [name, m] }
    end
    result
  end

  # Texts whose topic name or contents include every word of `words`.
  def self.search(words)
    terms = words.to_s.downcase.split(" ")
    return [] if terms.empty?
    matches = []
    entries.each do |mod_name, method_name|
      text = registry[mod_name].send(method_name).to_s
      haystack = "#{method_name} #{text}".downcase
      matches << text if terms.all? { |term| haystack.include?(term) }
    end
    matches
  end
end

module Docs
  def self.docs
    lines = ["* DOCS: Documentation topics"]
    DocsOrganizer.entries.each { |mod_name, method_name| lines << "** #{mod_name}.#{method_name}" }
    lines << "Use ~docs_search \"words\"~ to search the topics."
    lines.join("\n")
  end

  def self.search(words)
    found = DocsOrganizer.search(words)
    return "* DOCS: Nothing found for \"#{words}\"." if found.empty?
    found.join("\n\n")
  end
end
