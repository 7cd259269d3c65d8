{ A spellbook: a double click, or the client's request to open the book in
  the backpack (PARAMETER3 is then "0"), opens it; speaking a spell's words
  then casts a spell whose scroll it holds. PARAMETER1 is the book's index,
  PARAMETER2 the event, PARAMETER5 the player's index. }
uses Basic, Vrel, PrimitiveVrel;

var
  Book, Player: TObjectReference;

begin
  if StrToIntDef(PARAMETER2, -1) <> ETDOUBLECLICKED then
    Exit;
  Book := GetObjectReference(OTITEM, StrToCard(PARAMETER1));
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER5));
  OpenContainer(Player, Book);
  if Length(ListItemsInContainer(Book)) = 0 then
    Tell(PARAMETER5, 'The spellbook is empty: put spell scrolls into it.');
end.
