# WebStoreWizard: the publishing helper for web game stores. It checks that
# the game's metadata names the game and its version, which a store upload
# needs, and reports what is missing.
class WebStoreWizard < Wizard
  REQUIRED_METADATA = ["gameid", "gametitle", "version"]

  def metadata_value(name)
    FFI::Misc.new.cvar_get("game_metadata.#{name}").to_s
  end

  def missing_metadata
    REQUIRED_METADATA.select { |name| metadata_value(name).strip.empty? }
  end

  def start(opts = {})
    missing = missing_metadata
    if missing.empty?
      log_info "* WEB STORE WIZARD: metadata/game_metadata.txt names the game. Packaging runs from the terminal."
    else
      log_info "* WEB STORE WIZARD: Set #{missing.join(", ")} in metadata/game_metadata.txt first."
    end
    missing.empty?
  end
end
