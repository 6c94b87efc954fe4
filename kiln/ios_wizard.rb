# IOSWizard: the publishing helper for iOS devices. Packaging for iOS needs
# the platform vendor's tools, which this engine's Linux builds do not have;
# the wizard checks for them and explains what is missing.
class IOSWizard < Wizard
  REQUIRED_TOOLS = ["xcrun", "codesign", "security"]

  def missing_tools
    REQUIRED_TOOLS.reject { |tool| `command -v #{tool} 2>/dev/null`.strip.length > 0 }
  end

  def start(opts = {})
    missing = missing_tools
    if missing.empty?
      log_info "* IOS WIZARD: The iOS tools were found. Packaging runs from the terminal."
    else
      log_info "* IOS WIZARD: Packaging for iOS needs #{missing.join(", ")}, which this machine lacks."
    end
    missing.empty?
  end
end
