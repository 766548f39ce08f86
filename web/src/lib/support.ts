/** The maker's support address: named by the feedback error message and the terms text. */
export const SUPPORT_ADDRESS = "support@bramblebox.io";
