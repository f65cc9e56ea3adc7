// Numbers and times as the program writes them, and elements whose text is never markup.

// A number as the program writes it (its numberText, without the leading blank): at most 15
// significant digits, '.' as decimal point, no grouping, no digit before the point below 1
// (".5"), and an exponent outside 1E-15 .. 1E+20.
// The address of one of the program's own paths. Built from the page's origin and path, never from
// location.href: opened as https://name:passwort@host/, the page's address holds the login, and
// fetch refuses every relative address then; the browser sends the login by itself.
export function seitenAdresse(pfad, ort = globalThis.location) {
  return new URL(pfad, ort.origin + ort.pathname).href;
}

export function zahl(wert) {
  if (wert === null || wert === undefined || !Number.isFinite(wert)) {
    return '–';
  }
  if (wert === 0) {
    return '0';
  }
  let [mantisse, hoch] = Math.abs(wert).toExponential(14).split('e');
  if (!Number.isFinite(Number(`${mantisse}e${hoch}`))) {
    // Rounded up past the largest number: the program cuts the last digit off there instead, so
    // that its text still reads back as a number.
    [mantisse, hoch] = Math.abs(wert).toExponential(15).split('e');
    mantisse = mantisse.slice(0, -1);
  }
  const ziffern = mantisse.replace('.', '').replace(/0+$/, '') || '0';
  const exponent = Number(hoch);
  let text;
  if (exponent < -15 || exponent > 20) {
    text = ziffern[0] + (ziffern.length > 1 ? '.' + ziffern.slice(1) : '') + 'E'
      + (exponent < 0 ? '-' : '+') + String(Math.abs(exponent)).padStart(2, '0');
  } else if (exponent >= 0) {
    const vorne = exponent + 1;
    text = ziffern.length <= vorne ? ziffern + '0'.repeat(vorne - ziffern.length)
      : ziffern.slice(0, vorne) + '.' + ziffern.slice(vorne);
  } else {
    text = '.' + '0'.repeat(-exponent - 1) + ziffern;
  }
  return (wert < 0 ? '-' : '') + text;
}

// The server sends the program's local time as it is written, without a zone
// ("2026-12-07T14:30:05"). The page computes with it as if it were UTC and shows it with UTC's
// fields, so it appears exactly as the program wrote it, whatever the browser's zone.
export function alsSekunden(iso) {
  return Date.parse(iso + 'Z') / 1000;
}

export function alsIso(sekunden) {
  return new Date(sekunden * 1000).toISOString().slice(0, 19);
}

// "14:30:05" for a time of today (the program's today), else "06.12.2026 14:30:05".
export function zeitText(iso, heute) {
  if (!iso) {
    return '–';
  }
  const [datum, uhrzeit] = iso.split('T');
  if (datum === heute) {
    return uhrzeit;
  }
  const [jahr, monat, tag] = datum.split('-');
  return `${tag}.${monat}.${jahr} ${uhrzeit}`;
}

export function zeitElement(iso, heute) {
  if (!iso) {
    return el('span', { text: '–', klasse: 'leise' });
  }
  const zeit = el('time', { text: zeitText(iso, heute) });
  zeit.dateTime = iso;
  return zeit;
}

// "3 Tage 4 Std.", "2 Std. 5 Min.", "12 Min.", "40 s".
export function dauerText(sekunden) {
  const tage = Math.floor(sekunden / 86400);
  const stunden = Math.floor(sekunden % 86400 / 3600);
  const minuten = Math.floor(sekunden % 3600 / 60);
  if (tage > 0) {
    return `${tage} ${tage === 1 ? 'Tag' : 'Tage'} ${stunden} Std.`;
  }
  if (stunden > 0) {
    return `${stunden} Std. ${minuten} Min.`;
  }
  return minuten > 0 ? `${minuten} Min.` : `${Math.max(0, Math.floor(sekunden))} s`;
}

// An element with plain text (textContent, never markup) and children.
export function el(name, { text, klasse } = {}, ...kinder) {
  const element = document.createElement(name);
  if (klasse) {
    element.className = klasse;
  }
  if (text !== undefined) {
    element.textContent = text;
  }
  element.append(...kinder);
  return element;
}
