// Texts of the settings page frame.
export const DICTIONARY: Record<string, string> = {
  设置分区: "Settings sections",
  外观: "Appearance",
};
