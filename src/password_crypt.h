/* Protected, reversible form of the passwords kept in the stores.
 *
 * ChaCha20-Poly1305 under a random key of this installation, created on first
 * use in a 0600 file of the application directory. The stored text is
 * "cnr1:" followed by base64 of nonce, cipher text and tag. */
#ifndef CNR_PASSWORD_CRYPT_H
#define CNR_PASSWORD_CRYPT_H

#include <glib.h>

G_BEGIN_DECLS

/* Name of the key file inside "$HOME/cinerra". */
#define CNR_PASSWORD_KEY_FILE ".password.key"

/* Newly allocated stored form of plain, or NULL for NULL (and when no key can
 * be had: a password is then lost rather than written in the clear). */
gchar* cnr_password_protect(const gchar* plain);
/* For a save: *stored gets the stored form of plain (NULL for NULL).
 * FALSE when plain holds a password and no key can be had: the save must
 * then fail, since the password would be lost without a word. */
gboolean cnr_password_protect_for_save(const gchar* plain, gchar** stored);
/* Newly allocated plain password, or NULL for NULL and for any text that is
 * not a stored form made with this installation's key. */
gchar* cnr_password_reveal(const gchar* stored);

G_END_DECLS

#endif
